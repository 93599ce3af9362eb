#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pelora {

// The file name a "content-disposition" header value offers: the parameters whose
// name begins with "filename" are visited in header order and the last one wins;
// "filename*" gives the text after its last "'" percent-decoded as UTF-8, any
// other such parameter its value as written. No value when no parameter names a
// file. Throws std::runtime_error on a broken percent encoding or invalid UTF-8.
std::optional<QString> contentDispositionFileName(const QByteArray& header);

} // namespace pelora
