/*
 * Extracts a file name from a header in two stages. A quote-aware scan first cuts the header into
 * parameters, then the caller's loop walks them in order and lets each matching one replace the
 * candidate before it. The extended form passes through a strict decoder that throws, while the
 * plain form is decoded leniently.
 */
#include "source/content_disposition.h"

#include <QList>
#include <QStringDecoder>
#include <stdexcept>

namespace pelora {

namespace {

// The name is trimmed and lower-cased, so it can be compared directly; the value is empty when the
// part has no "=".
struct Parameter {
    QByteArray name;
    QByteArray value;
};

// Splits `first; name=value; name="quoted; value"` into its parameters; the
// leading disposition type is dropped. Quoted values lose their quotes and
// backslash escapes.
QList<Parameter> parameters(const QByteArray& header) {
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const char c = header[i];
        // The escaped character is copied with its backslash, so an escaped quote does not end the
        // quoted section. The escapes are removed once the value stands alone.
        if (quoted && c == '\\' && i + 1 < header.size()) {
            current += c;
            current += header[++i];
        } else if (c == '"') {
            quoted = !quoted;
            current += c;
        } else if (c == ';' && !quoted) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last part has no ";" after it. An empty header gives one empty part, which the loop
    // below skips.
    parts << current;

    QList<Parameter> result;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        // Only the first "=" separates: filename=a=b.yaml gives the value a=b.yaml.
        const qsizetype equals = part.indexOf('=');
        Parameter parameter;
        parameter.name = (equals < 0 ? part : part.left(equals)).trimmed().toLower();
        QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            QByteArray unquoted;
            // The loop stops before the closing quote, and the j + 2 check keeps a backslash right
            // before that quote as an ordinary character.
            for (qsizetype j = 1; j + 1 < value.size(); ++j) {
                if (value[j] == '\\' && j + 2 < value.size())
                    ++j;
                unquoted += value[j];
            }
            value = unquoted;
        }
        parameter.value = value;
        result << parameter;
    }
    return result;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict percent-decoding: every "%" needs two hex digits, and the bytes must be UTF-8.
QString percentDecodedUtf8(const QByteArray& encoded) {
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes += encoded[i];
            continue;
        }
        // A "%" too close to the end gives -1 as well, so cut-off and non-hex escapes fail in one
        // check. "%41" gives 4 * 16 + 1 = 65, the letter A.
        const int high = i + 1 < encoded.size() ? hexDigit(encoded[i + 1]) : -1;
        const int low = i + 2 < encoded.size() ? hexDigit(encoded[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw std::runtime_error("content-disposition filename* has a broken percent "
                                     "encoding: " +
                                     encoded.toStdString());
        bytes += char(high * 16 + low);
        i += 2;
    }
    // The decoder object remembers malformed bytes, which QString::fromUtf8 would replace
    // silently.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw std::runtime_error("content-disposition filename* is not UTF-8: " +
                                 encoded.toStdString());
    return text;
}

} // namespace

std::optional<QString> contentDispositionFileName(const QByteArray& header) {
    std::optional<QString> candidate;
    for (const Parameter& parameter : parameters(header)) {
        if (!parameter.name.startsWith("filename"))
            continue;
        if (parameter.name == "filename*") {
            // UTF-8''a%20b.yaml gives "a b.yaml". Without an apostrophe the index is -1, so mid(0)
            // takes the whole value.
            const qsizetype apostrophe = parameter.value.lastIndexOf('\'');
            candidate = percentDecodedUtf8(parameter.value.mid(apostrophe + 1));
        } else {
            candidate = QString::fromUtf8(parameter.value);
        }
    }
    return candidate;
}

} // namespace pelora
