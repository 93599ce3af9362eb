#include "pages/proxys/proxys_model.h"

namespace pelora {

ProxysModel::ProxysModel(QObject* parent) : QObject(parent) {}

void ProxysModel::setState(const ProxysModelChanges& changes) {
    if (changes.global && changes.global != _global) {
        _global = changes.global;
        emit globalChanged();
    }
    if (changes.sortType && *changes.sortType != _sortType) {
        _sortType = *changes.sortType;
        emit sortTypeChanged();
    }
    if (changes.groups && *changes.groups != _groups) {
        _groups = *changes.groups;
        emit groupsChanged();
    }
    if (changes.proxiesMap && *changes.proxiesMap != _proxiesMap) {
        _proxiesMap = *changes.proxiesMap;
        emit proxiesMapChanged();
    }
}

QStringList ProxysModel::groupNames() const {
    QStringList names;
    for (const Group& group : _groups)
        names << group.name;
    return names;
}

} // namespace pelora
