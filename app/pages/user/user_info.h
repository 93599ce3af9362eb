#pragma once

#include "pages/user/user_status.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <optional>

namespace pelora {

// The logged-in account: process-wide plain values without change notification.
// Only the account client and the session restore write them.
class UserInfo {
public:
    UserInfo() = delete;

    static qint64 uid;
    static QString token;
    static QString sublink;
    static QString expireIn;
    static QString userName;
    static double transferEnable;
    static QString unusedTraffic;
    static UserStatus status;

    // Works out the status from the session values and the profiles directory,
    // stores it and returns it; a logged-in status is kept as it is.
    static QCoro::Task<UserStatus> getStatus();

    // True unless `now` lies strictly before the expiry; an empty or unreadable
    // expiry never expires.
    static bool isExpire(const QDateTime& now = QDateTime::currentDateTime());

    // Puts every value back to its initial value; the status becomes `no`.
    static void reset();

    // The profiles directory of the home directory.
    static QString profilesDir();
};

// Reads an ISO 8601 date-time: a date, optionally a blank or "T" and a time of day
// with an optional fraction of a second, optionally "Z" or an offset from UTC.
// Without a zone the time is local.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

} // namespace pelora
