/*
 * Turns a package record from the service into display texts, then hands the same texts on as a
 * named map or as a positional list.
 */
#include "pages/user/package_card.h"

namespace pelora {

namespace {

QString orNull(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("null");
}

// The markers are replaced wherever they stand in the text, so "check-A done-B" keeps only A and B
// with spaces around them.
QString blankMarkers(QString text) {
    for (const char* marker : {"check-", "clear-", "done-"})
        text.replace(QLatin1String(marker), QStringLiteral(" "));
    return text;
}

} // namespace

// A package without an id gets 0, and a missing price becomes "null", a text that priceText
// rejects as not a number.
PackageCard PackageCard::from(const PackageData& package) {
    const PackageContent content = package.content.value_or(PackageContent{});
    PackageCard card;
    card.id = package.id.value_or(0);
    card.name = orNull(package.name);
    card.duration = orNull(content.expire) + QStringLiteral("天");
    card.traffic = orNull(content.bandwidth) + QStringLiteral("Gb");
    card.description = blankMarkers(orNull(content.contentExtra));
    card.price = orNull(package.price);
    return card;
}

QVariantMap PackageCard::toMap() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("duration"), duration},
            {QStringLiteral("traffic"), traffic},
            {QStringLiteral("description"), description},
            {QStringLiteral("price"), price}};
}

QVariantList PackageCard::cashierArguments(const QString& methodKey) const {
    return {id, name, duration, traffic, description, price, methodKey};
}

} // namespace pelora
