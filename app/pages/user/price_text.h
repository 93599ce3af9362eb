#pragma once

#include <QString>

namespace pelora {

// The price as the order form sends it: the shortest decimal that reads back to
// the same number, always with a fractional part ("30" → "30.0", "29.90" → "29.9").
// Throws std::invalid_argument when the text is not a finite number.
QString priceText(const QString& price);

} // namespace pelora
