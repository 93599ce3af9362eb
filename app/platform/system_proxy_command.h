#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace pelora {

// Runs a program with an argument list (never through a shell) and completes with
// its standard output. A program that cannot start, times out or exits with a
// non-zero status throws an error that names the command and carries its output.
QCoro::Task<QString> runSystemProxyCommand(QString program, QStringList arguments);

} // namespace pelora
