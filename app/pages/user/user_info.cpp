/*
 * Holds the account's session values as process-wide statics and derives from them whether the
 * user counts as logged in and whether the subscription has run out. getStatus() stores its
 * verdict in `status`, and a logged-in verdict sticks until reset() or an outside write changes
 * it. isExpire() reads the expiry text through parseIsoDateTime(), which gives nothing for text it
 * cannot read.
 */
#include "pages/user/user_info.h"

#include "utils/constants.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

namespace pelora {

qint64 UserInfo::uid = 0;
QString UserInfo::token;
QString UserInfo::sublink;
QString UserInfo::expireIn;
QString UserInfo::userName;
double UserInfo::transferEnable = 0;
QString UserInfo::unusedTraffic;
UserStatus UserInfo::status = UserStatus::no;

QCoro::Task<UserStatus> UserInfo::getStatus() {
    if (status == UserStatus::logined)
        co_return status;
    // Both values are needed. After reset() the id is 0 and the link empty, so the next call moves
    // the status from `no` to `logout`.
    if (uid <= 0 || sublink.isEmpty()) {
        status = UserStatus::logout;
        co_return status;
    }
    // Only the directory's existence counts here; what it contains is not looked at.
    status = QDir(profilesDir()).exists() ? UserStatus::logined : UserStatus::unkonw;
    co_return status;
}

bool UserInfo::isExpire(const QDateTime& now) {
    if (expireIn.isEmpty())
        return false;
    const std::optional<QDateTime> expiry = parseIsoDateTime(expireIn);
    if (!expiry)
        return false;
    // QDateTime compares points in time, so an expiry with its own offset can be held against a
    // local `now`.
    return !(now < *expiry);
}

void UserInfo::reset() {
    uid = 0;
    transferEnable = 0;
    userName.clear();
    unusedTraffic.clear();
    token.clear();
    sublink.clear();
    expireIn.clear();
    status = UserStatus::no;
}

QString UserInfo::profilesDir() {
    return Constants::homeDir.get() + QStringLiteral("/profiles");
}

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}))"
                       R"((?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)"
                       R"((Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    // Digits beyond the millisecond are below what the clock compares.
    const QString fraction = match.captured(7);
    // Padding on the right keeps the value of short fractions: ".5" becomes "500", so 500 ms and
    // not 5, while ".123456" is cut to 123.
    const int milliseconds =
        fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, u'0').toInt();
    // Seconds may be missing: the empty capture reads as 0, so "10:30" gives 10:30:00. A date
    // alone means midnight.
    const QTime time = match.hasCaptured(4)
                           ? QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                                   match.captured(6).toInt(), milliseconds)
                           : QTime(0, 0);
    // The pattern checks only the number of digits, so a date such as 2024-02-30 or a time such as
    // 25:00 is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    const QString zone = match.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone == u'Z')
        return QDateTime(date, time, QTimeZone::utc());

    const int sign = zone.startsWith(u'-') ? -1 : 1;
    const QString digits = QString(zone.mid(1)).remove(u':');
    const int hours = digits.left(2).toInt();
    // With the colon gone "+05:30" and "+0530" both read as "0530"; "+05" has no minutes and
    // counts as a full hour.
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800
    // seconds.
    return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
}

} // namespace pelora
