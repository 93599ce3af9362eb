#pragma once

#include "bean/config.h"
#include "bean/vortan_for_me_config.h"

#include <QString>

namespace pelora::test {

// What the save writer stores in its generation `n` of each file. Every value
// is derived from n, and lengths vary with it, so a file that mixes two
// generations or stops half-way never matches any one generation.
VortanForMeConfig cfmOfGeneration(qint64 n);
Config configOfGeneration(qint64 n);

struct SessionOfGeneration {
    QString token;
    qint64 uid;
    QString sublink;
    QString expireIn;
};
SessionOfGeneration sessionOfGeneration(qint64 n);

} // namespace pelora::test
