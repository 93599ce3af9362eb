#pragma once

#include <QString>

namespace pelora::test {

// Starts the real core library in this process, as start-up does: opens it,
// gives it `homeDir` (with a config.yaml whose mixed port is a free one), starts
// its controller on a free port of 127.0.0.1 and sets Constants::homeDir and
// Constants::rustAddr. One core per process: call it once, in initTestCase.
// Throws std::runtime_error when any step fails.
void startCore(const QString& homeDir);

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeLocalPort();

} // namespace pelora::test
