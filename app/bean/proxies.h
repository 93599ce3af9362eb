#pragma once

#include "bean/type_enum.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace pelora {

// One delay measurement as the core records it; 0 means no result.
struct History {
    QString time{};
    qint64 delay = 0;

    bool operator==(const History&) const = default;
};

// A listing entry whose type is one of GroupType: members and the one in use.
struct Group {
    QString name{};
    GroupType type = GroupType::Selector;
    QStringList all{};
    QString now{};
    std::optional<std::vector<History>> history{};

    bool operator==(const Group&) const = default;
};

// Any other listing entry: a node, a built-in entry or a group of another kind.
struct Proxy {
    QString name{};
    std::optional<QString> type{};
    std::optional<std::vector<History>> history{};

    bool operator==(const Proxy&) const = default;
};

using ProxyEntry = std::variant<Group, Proxy>;

// The core's whole proxy listing, keyed by proxy name.
struct Proxies {
    std::map<QString, ProxyEntry> proxies{};

    bool operator==(const Proxies&) const = default;
};

// The display form of one group member; delay -1 when nothing was measured.
struct ProxieShow {
    QString name{};
    QString subTitle{};
    qint64 delay = -1;

    bool operator==(const ProxieShow&) const = default;
};

} // namespace pelora
