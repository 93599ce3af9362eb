/*
 * Converts times to text and back, with a trailing Z separating UTC from local time. Both
 * directions reduce other offsets to one of these two: the writer to local time, the reader to
 * UTC.
 */
#include "bean/date_time_text.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace pelora {

QString dateTimeText(const QDateTime& value) {
    const bool utc = value.timeSpec() == Qt::UTC;
    const QDateTime shown = utc ? value : value.toLocalTime();
    QString text = shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (utc)
        text += u'Z';
    return text;
}

std::optional<QDateTime> parseDateTimeText(const QString& text) {
    // Groups 1 to 3 hold the date, 4 to 7 the time and fraction, 8 the Z and 9 to 11 the offset. A
    // zone is accepted only after a time.
    static const QRegularExpression form(
        QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
                       R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"( ?(?:([zZ])|([+-])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    // Pads or cuts to milliseconds: "5" becomes 500, "123456" becomes 123, and no fraction becomes
    // 000.
    QString fraction = match.captured(7).left(3);
    while (fraction.size() < 3)
        fraction += u'0';
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt(), fraction.toInt());
    // The pattern checks only digits, so month 13 or hour 25 is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    if (!match.captured(8).isEmpty())
        return QDateTime(date, time, Qt::UTC);
    if (!match.captured(9).isEmpty()) {
        const int sign = match.captured(9) == u'-' ? -1 : 1;
        // +08:30 gives 28800 + 1800 = 30600 seconds.
        const int offset =
            sign * (match.captured(10).toInt() * 3600 + match.captured(11).toInt() * 60);
        return QDateTime(date, time, QTimeZone(offset)).toUTC();
    }
    return QDateTime(date, time, Qt::LocalTime);
}

} // namespace pelora
