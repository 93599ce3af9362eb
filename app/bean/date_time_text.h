#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pelora {

// "2024-03-05 07:08:09.123", with "Z" appended for UTC values. Values with another offset
// are written as local time. QDateTime keeps milliseconds only, so the optional
// microsecond digits never appear.
QString dateTimeText(const QDateTime& value);

// Reads the form above and ISO 8601 ("T" or blank, optional fraction, "Z" or an offset).
// A value with "Z" or an offset comes back in UTC, one without in local time.
// Digits beyond milliseconds are dropped. No value when the text is neither.
std::optional<QDateTime> parseDateTimeText(const QString& text);

} // namespace pelora
