#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pelora {

class SystemProxy;

enum class ProxyRecovery {
    NoRecord,
    SwitchedOff, // the desktop still pointed at the dead client: proxy off, record gone
    LeftAlone,   // the user has changed the setting since: record gone, setting kept
    NotOurs,     // written by another client than the one asked about: nothing done
};

// Mends what a client that died with the proxy set left behind, from its record
// at `recordPath`. With `writtenBy`, only a record of that client counts: a
// watchdog must not clear a proxy that a newer client has set. Throws when the
// desktop cannot be read or cleared; the record then stays for the next try.
QCoro::Task<ProxyRecovery> recoverSystemProxy(SystemProxy& proxy, QString recordPath,
                                              std::optional<qint64> writtenBy);

} // namespace pelora
