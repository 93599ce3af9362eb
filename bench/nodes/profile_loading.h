#pragma once

#include "source/request.h"

#include <QString>

namespace pelora::bench {

// Writes `yaml` as a profile under `homeDir` and has the core load it; exits the
// program with a message when the core refuses it.
void loadProfile(Request& request, const QString& homeDir, const QString& yaml);

// Milliseconds since `start` on a steady clock.
double millisecondsSince(qint64 startNanoseconds);
qint64 nowNanoseconds();

} // namespace pelora::bench
