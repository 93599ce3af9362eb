#include "pages/index/subscription_link.h"

#include "utils/constants.h"

#include <QRegularExpression>
#include <QUrl>

namespace pelora {

namespace {

QString decodeQueryPart(QString part) {
    part.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// Web pages write a value encoded once or twice. After one decoding, a value
// that was encoded twice still holds escapes but none of the characters an
// encoding hides (":" "/" "?" "#" "&" "="), so it is decoded once more. Its "+"
// then stays, since a blank of the original arrived as "%2520".
QString decodeValue(const QString& raw) {
    static const QRegularExpression escape(QStringLiteral("%[0-9A-Fa-f]{2}"));
    static const QRegularExpression hidden(QStringLiteral("[:/?#&=]"));
    const QString once = decodeQueryPart(raw);
    if (!once.contains(escape) || once.contains(hidden))
        return once;
    return QUrl::fromPercentEncoding(once.toUtf8());
}

// The first value of `key` in an encoded query; none when the key is absent.
std::optional<QString> queryValue(const QString& query, const QString& key) {
    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        const QString name = decodeQueryPart(equals < 0 ? pair : pair.left(equals));
        if (name == key)
            return equals < 0 ? QString() : decodeValue(pair.mid(equals + 1));
    }
    return std::nullopt;
}

} // namespace

SubscriptionLink readSubscriptionLink(const QString& link) {
    const QUrl uri(link, QUrl::TolerantMode);
    if (!uri.isValid() || uri.scheme() != Constants::urlScheme ||
        uri.host() != QStringLiteral("install-config"))
        return {};
    const QString query = uri.query(QUrl::FullyEncoded);
    const std::optional<QString> url = queryValue(query, QStringLiteral("url"));
    if (!url)
        return {SubscriptionLink::Kind::Malformed};
    return {SubscriptionLink::Kind::Subscription, *url,
            queryValue(query, QStringLiteral("name")).value_or(QString())};
}

} // namespace pelora
