#pragma once

#include <QString>

namespace pelora {

// The notice for TUN left off by the core: where rights are missing it says in
// Chinese what to install or run, with the core's reason in brackets; any other
// reason is shown after the Chinese lead as it stands.
QString tunFailureText(const QString& reason);

} // namespace pelora
