/*
 * Parses a price and writes it back as plain decimal digits without an exponent.
 */
#include "pages/user/price_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace pelora {

QString priceText(const QString& price) {
    bool ok = false;
    const double value = price.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw std::invalid_argument("price \"" + price.toStdString() + "\" is not a number");
    // Room for the longest fixed form of a double, about 330 characters.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc{})
        throw std::invalid_argument("price \"" + price.toStdString() + "\" is out of range");
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace pelora
