#pragma once

#include "bean/package.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace pelora {

// What a package card of the user centre shows. A missing value reads "null" in
// its place; the description has its check-, clear- and done- markers blanked.
struct PackageCard {
    qint64 id = 0;
    QString name;
    QString duration; // the days, then "天"
    QString traffic;  // the monthly gigabytes, then "Gb"
    QString description;
    QString price; // the price text as the service sent it

    static PackageCard from(const PackageData& package);

    QVariantMap toMap() const;
    // What the cashier reads by position: id, name, duration, traffic, description,
    // price and the payment method key.
    QVariantList cashierArguments(const QString& methodKey) const;
};

} // namespace pelora
