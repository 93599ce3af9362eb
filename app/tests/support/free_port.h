#pragma once

#include <QtGlobal>

namespace pelora::test {

// A TCP port on 127.0.0.1 that was free a moment ago: nothing listens there, so
// a connection to it is refused until somebody takes it.
quint16 freeLocalPort();

} // namespace pelora::test
