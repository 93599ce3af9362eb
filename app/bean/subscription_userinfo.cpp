/*
 * Parses the subscription header text into optional counters. Each part between semicolons is
 * stored by name first, and the four known names are then picked out, so order does not matter and
 * unknown names are ignored.
 */
#include "bean/subscription_userinfo.h"

#include <QMap>
#include <stdexcept>

namespace pelora {

SubUserinfo SubUserinfo::formHString(const QString& text) {
    QMap<QString, std::optional<qint64>> values;
    for (const QString& rawPart : text.split(u';')) {
        const QString part = rawPart.trimmed();
        const QStringList pieces = part.split(u'=');
        // An empty part, such as the one after a final semicolon, has no "=" either and throws.
        if (pieces.size() < 2) {
            throw std::runtime_error(
                QStringLiteral("subscription-userinfo \"%1\": part \"%2\" has no \"=\"")
                    .arg(text, part)
                    .toStdString());
        }
        bool ok = false;
        const qint64 value = pieces.at(1).trimmed().toLongLong(&ok);
        // A value that is not an integer is stored as empty, without an error. A repeated name
        // replaces the earlier entry, so the last one counts.
        values.insert(pieces.at(0), ok ? std::optional<qint64>(value) : std::nullopt);
    }
    // value() gives an empty optional for a name that never appeared. "upload=1; expire=" yields
    // upload 1 and leaves the other three empty.
    return SubUserinfo{
        values.value(QStringLiteral("upload")), values.value(QStringLiteral("download")),
        values.value(QStringLiteral("total")), values.value(QStringLiteral("expire"))};
}

} // namespace pelora
