/*
 * Replaces and signals just the supplied fields that differ from the stored ones, so a reload with
 * identical contents emits nothing and no rows are refilled.
 */
#include "pages/proxys/proxys_model.h"

namespace pelora {

ProxysModel::ProxysModel(QObject* parent) : QObject(parent) {}

void ProxysModel::setState(const ProxysModelChanges& changes) {
    bool changed = false;
    if (changes.global && changes.global != _global) {
        _global = changes.global;
        changed = true;
        emit globalChanged();
    }
    if (changes.sortType && *changes.sortType != _sortType) {
        _sortType = *changes.sortType;
        changed = true;
        emit sortTypeChanged();
    }
    if (changes.groups && *changes.groups != _groups) {
        _groups = *changes.groups;
        changed = true;
        // The new proxiesMap is not stored yet at this point; a listener that needs groups and
        // entries to match should wait for stateChanged.
        emit groupsChanged();
    }
    if (changes.proxiesMap && *changes.proxiesMap != _proxiesMap) {
        _proxiesMap = *changes.proxiesMap;
        changed = true;
        emit proxiesMapChanged();
    }
    if (changed)
        emit stateChanged();
}

QStringList ProxysModel::groupNames() const {
    QStringList names;
    for (const Group& group : _groups)
        names << group.name;
    return names;
}

} // namespace pelora
