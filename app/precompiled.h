// Headers nearly every client source includes, compiled once per target.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>
