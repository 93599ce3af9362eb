#pragma once

#include "bean/proxies.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <optional>
#include <vector>

namespace pelora {

// The fields ProxysModel::setState may replace; absent means "keep".
struct ProxysModelChanges {
    std::optional<std::vector<Group>> groups;
    std::optional<Group> global;
    std::optional<SortType> sortType;
    std::optional<std::map<QString, ProxyEntry>> proxiesMap;
};

// The store behind the proxies screen: the groups shown as tabs, the core's
// global group, the row order and every listed entry by name.
class ProxysModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ProxysModule")
    Q_PROPERTY(QStringList groupNames READ groupNames NOTIFY groupsChanged)
    // The position of the order in SortType: 0 Default, 1 Name, 2 Delay.
    Q_PROPERTY(int sortType READ sortTypeIndex NOTIFY sortTypeChanged)

public:
    explicit ProxysModel(QObject* parent = nullptr);

    const std::vector<Group>& groups() const { return _groups; }
    const std::optional<Group>& global() const { return _global; }
    SortType sortType() const { return _sortType; }
    const std::map<QString, ProxyEntry>& proxiesMap() const { return _proxiesMap; }

    // Applies the given fields in the order global, sortType, groups, proxiesMap.
    void setState(const ProxysModelChanges& changes);

    QStringList groupNames() const;
    int sortTypeIndex() const { return int(_sortType); }

signals:
    void groupsChanged();
    void globalChanged();
    void sortTypeChanged();
    void proxiesMapChanged();
    // Once per setState that changed anything, after every field is in place.
    void stateChanged();

private:
    std::vector<Group> _groups;
    std::optional<Group> _global;
    SortType _sortType = SortType::Default;
    std::map<QString, ProxyEntry> _proxiesMap;
};

} // namespace pelora
