#include "pages/proxys/proxys_controller.h"

#include "pages/proxys/proxys_model.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/request.h"

#include <algorithm>
#include <stdexcept>

namespace pelora {

using namespace Qt::StringLiterals;

namespace {

const std::optional<std::vector<History>>& historyOf(const ProxyEntry& entry) {
    return std::visit(
        [](const auto& record) -> const auto& { return record.history; }, entry);
}

// Measured delays first, fastest first; then the failed ones (0); then the
// untested ones (-1).
int delayRank(qint64 delay) {
    return delay > 0 ? 0 : delay == 0 ? 1 : 2;
}

} // namespace

ProxysController::ProxysController(Request& request, AppConfig& appConfig, CoreConfig& coreConfig,
                                   ProxysModel& model)
    : _request(request), _appConfig(appConfig), _coreConfig(coreConfig), _model(model) {}

QCoro::Task<void> ProxysController::initState() {
    co_await getProxies();
}

QCoro::Task<void> ProxysController::getProxies() {
    const std::optional<Proxies> listing = co_await _request.getProxies();
    const QString globalName = UsedProxyValue::value(UsedProxy::GLOBAL);
    const Group* global = nullptr;
    if (listing) {
        const auto found = listing->proxies.find(globalName);
        if (found != listing->proxies.end())
            global = std::get_if<Group>(&found->second);
    }
    if (!global)
        throw std::runtime_error("the core's proxy listing has no GLOBAL group");

    const QStringList builtIn = UsedProxyValue::valueList();
    std::vector<Group> groups;
    std::map<QString, ProxyEntry> byName;
    for (const QString& name : global->all) {
        if (builtIn.contains(name))
            continue;
        const auto found = listing->proxies.find(name);
        if (found == listing->proxies.end())
            continue;
        const ProxyEntry& entry = found->second;
        const QString& ownName =
            std::visit([](const auto& record) -> const QString& { return record.name; }, entry);
        byName.insert_or_assign(ownName, entry);
        if (const auto* group = std::get_if<Group>(&entry);
            group && group->type == GroupType::Selector)
            groups.push_back(*group);
    }
    if (_coreConfig.vortan().mode == Mode::Global)
        groups.insert(groups.begin(), *global);

    ProxysModelChanges changes;
    changes.groups = std::move(groups);
    changes.proxiesMap = std::move(byName);
    changes.global = *global;
    _model.setState(changes);
}

ProxieShow ProxysController::showRow(const QString& name) const {
    const auto found = _model.proxiesMap().find(name);
    if (found == _model.proxiesMap().end())
        return {name, QString(), -1};
    ProxieShow row;
    if (const auto* group = std::get_if<Group>(&found->second)) {
        row.name = group->name;
        row.subTitle = GroupTypeValue::value(group->type) + u" ["_s + group->now + u']';
    } else {
        const auto& proxy = std::get<Proxy>(found->second);
        row.name = proxy.name;
        row.subTitle = proxy.type.value_or(QString());
    }
    const auto& history = historyOf(found->second);
    row.delay = history && !history->empty() ? history->back().delay : -1;
    return row;
}

std::vector<ProxieShow> ProxysController::getShowList(const Group& group) const {
    std::vector<ProxieShow> rows;
    for (const QString& name : group.all)
        rows.push_back(showRow(name));

    switch (_model.sortType()) {
    case SortType::Default:
        break;
    case SortType::Name:
        std::stable_sort(rows.begin(), rows.end(),
                         [](const ProxieShow& a, const ProxieShow& b) { return a.name < b.name; });
        break;
    case SortType::Delay:
        if (std::any_of(rows.begin(), rows.end(),
                        [](const ProxieShow& row) { return row.delay > 0; }))
            std::stable_sort(rows.begin(), rows.end(),
                             [](const ProxieShow& a, const ProxieShow& b) {
                                 if (delayRank(a.delay) != delayRank(b.delay))
                                     return delayRank(a.delay) < delayRank(b.delay);
                                 return a.delay > 0 && a.delay < b.delay;
                             });
        break;
    }
    return rows;
}

QCoro::Task<void> ProxysController::select(QString group, QString name) {
    co_await _request.changeProxy(group, name);
    co_await getProxies();
}

void ProxysController::sort(SortType type) {
    ProxysModelChanges changes;
    changes.sortType = type;
    _model.setState(changes);
}

QCoro::Task<qint64> ProxysController::delayOrZero(QString name, QString url) {
    try {
        const std::optional<qint64> delay = co_await _request.getProxyDelay(name, url);
        co_return delay.value_or(0);
    } catch (const std::exception&) {
        co_return 0;
    }
}

QCoro::Task<void> ProxysController::delayGroup(Group group) {
    const QString url = _appConfig.delayTestUrl();
    std::vector<QCoro::Task<qint64>> tests;
    tests.reserve(std::size_t(group.all.size()));
    for (const QString& name : group.all)
        tests.push_back(delayOrZero(name, url));
    for (QCoro::Task<qint64>& test : tests)
        co_await test;
    co_await getProxies();
}

} // namespace pelora
