#pragma once

#include "bean/type_enum.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace pelora {

// One message of the core's traffic stream, in bytes per second.
struct NetSpeed {
    qint64 up = 0;
    qint64 down = 0;

    bool operator==(const NetSpeed&) const = default;
};

// One message of the core's log stream; time is set by the client on receipt.
struct LogData {
    std::optional<QDateTime> time{};
    LogLevel type = LogLevel::info;
    QString payload{};

    bool operator==(const LogData&) const = default;
};

} // namespace pelora
