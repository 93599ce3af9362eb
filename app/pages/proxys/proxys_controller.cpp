/*
 * Feeds the proxies screen from the core. A reload fetches the listing, reduces it to groups and
 * entries and stores them in the shared ProxysModel, whose stateChanged makes showRows refill the
 * ProxyRows tabs. Switching a member and testing delays therefore end in a reload instead of
 * editing rows, and sorting is just a change to the model. Coroutines that may outlast the
 * controller work on the module's objects, through references taken before their first await. The
 * invokable methods start such work detached and return.
 */
#include "pages/proxys/proxys_controller.h"

#include "pages/connections/switch_closing.h"
#include "pages/proxys/proxys_model.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/request.h"
#include "utils/detached_task.h"

#include <QDebug>
#include <algorithm>
#include <stdexcept>

namespace pelora {

using namespace Qt::StringLiterals;

namespace {

const std::optional<std::vector<History>>& historyOf(const ProxyEntry& entry) {
    // The lambda returns const auto& so that the reference leads into the entry itself; returning
    // by value would leave the caller with a dangling reference.
    return std::visit(
        [](const auto& record) -> const auto& { return record.history; }, entry);
}

// Measured delays first, fastest first; then the failed ones (0); then the
// untested ones (-1).
int delayRank(qint64 delay) {
    return delay > 0 ? 0 : delay == 0 ? 1 : 2;
}

// The store's new contents from a listing; throws when it has no GLOBAL group.
ProxysModelChanges changesFrom(const std::optional<Proxies>& listing, std::optional<Mode> mode) {
    const QString globalName = UsedProxyValue::value(UsedProxy::GLOBAL);
    const Group* global = nullptr;
    if (listing) {
        const auto found = listing->proxies.find(globalName);
        // A GLOBAL entry that is not a group gives null here and ends in the same exception as a
        // missing one.
        if (found != listing->proxies.end())
            global = std::get_if<Group>(&found->second);
    }
    if (!global)
        throw std::runtime_error("the core's proxy listing has no GLOBAL group");

    const QStringList builtIn = UsedProxyValue::valueList();
    std::vector<Group> groups;
    std::map<QString, ProxyEntry> byName;
    // Walking GLOBAL's member list, not the map, gives the tabs the core's own order. Built-in
    // names and members without an entry of their own are skipped.
    for (const QString& name : global->all) {
        if (builtIn.contains(name))
            continue;
        const auto found = listing->proxies.find(name);
        if (found == listing->proxies.end())
            continue;
        const ProxyEntry& entry = found->second;
        const QString& ownName =
            std::visit([](const auto& record) -> const QString& { return record.name; }, entry);
        // Keyed by the record's own name; when two records share a name, the later one replaces
        // the earlier.
        byName.insert_or_assign(ownName, entry);
        if (const auto* group = std::get_if<Group>(&entry);
            group && group->type == GroupType::Selector)
            groups.push_back(*group);
    }
    // An unset mode compares unequal to Global, so GLOBAL then gets no tab.
    if (mode == Mode::Global)
        groups.insert(groups.begin(), *global);

    // sortType stays absent, so a reload keeps the order the user chose.
    ProxysModelChanges changes;
    changes.groups = std::move(groups);
    changes.proxiesMap = std::move(byName);
    changes.global = *global;
    return changes;
}

// Works on the module's objects only, so it can finish after the controller that
// started it is gone.
QCoro::Task<void> reload(Request& request, CoreConfig& coreConfig, ProxysModel& model) {
    const std::optional<Proxies> listing = co_await request.getProxies();
    // The mode is read after the await, so a mode changed while the request was under way already
    // counts.
    model.setState(changesFrom(listing, coreConfig.vortan().mode));
}

} // namespace

ProxysController::ProxysController(Request& request, AppConfig& appConfig, CoreConfig& coreConfig,
                                   ProxysModel& model, QObject* parent)
    : QObject(parent), _request(request), _appConfig(appConfig), _coreConfig(coreConfig),
      _model(model) {
    connect(&model, &ProxysModel::stateChanged, this, &ProxysController::showRows);
    connect(&model, &ProxysModel::sortTypeChanged, this, &ProxysController::sortTypeChanged);
    // The store outlives each page's controller, so a new controller can show the last listing at
    // once, without waiting for a load.
    showRows();
}

QCoro::Task<void> ProxysController::initState() {
    co_await getProxies();
}

QCoro::Task<void> ProxysController::getProxies() {
    co_await reload(_request, _coreConfig, _model);
}

namespace {

ProxieShow showRow(const std::map<QString, ProxyEntry>& proxiesMap, const QString& name) {
    const auto found = proxiesMap.find(name);
    // Reached, for instance, for a built-in member, which changesFrom leaves out of the map. The
    // row keeps its place with a name and the untested delay -1.
    if (found == proxiesMap.end())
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
    // The last history record is taken as the current delay; a missing or empty history counts as
    // untested.
    row.delay = history && !history->empty() ? history->back().delay : -1;
    return row;
}

} // namespace

std::vector<ProxieShow> ProxysController::getShowList(const Group& group) const {
    std::vector<ProxieShow> rows;
    rows.reserve(std::size_t(group.all.size()));
    for (const QString& name : group.all)
        rows.push_back(showRow(_model.proxiesMap(), name));

    switch (_model.sortType()) {
    case SortType::Default:
        break;
    case SortType::Name:
        std::stable_sort(rows.begin(), rows.end(),
                         [](const ProxieShow& a, const ProxieShow& b) { return a.name < b.name; });
        break;
    case SortType::Delay:
        // Without a single measured delay the listing's order stays, so failed and untested rows
        // are not shuffled for nothing.
        if (std::any_of(rows.begin(), rows.end(),
                        [](const ProxieShow& row) { return row.delay > 0; }))
            std::stable_sort(rows.begin(), rows.end(),
                             [](const ProxieShow& a, const ProxieShow& b) {
                                 // Delays 120, -1, 0, 80 have the ranks 0, 2, 1, 0 and come out as
                                 // 80, 120, 0, -1. Within the failed or untested rows neither
                                 // compares as less, so the stable sort keeps their listing order.
                                 if (delayRank(a.delay) != delayRank(b.delay))
                                     return delayRank(a.delay) < delayRank(b.delay);
                                 return a.delay > 0 && a.delay < b.delay;
                             });
        break;
    }
    return rows;
}

QCoro::Task<void> ProxysController::select(QString group, QString name) {
    // Held here: the controller may go at any await.
    Request& request = _request;
    CoreConfig& coreConfig = _coreConfig;
    ProxysModel& model = _model;
    // The member in use until now, when its connections are to end with the switch.
    std::optional<QString> previous;
    if (_appConfig.closeConnectionsOnSwitch()) {
        for (const Group& shown : model.groups()) {
            // Choosing the member already in use leaves previous empty, so no connections are
            // closed. The name is copied because the store's groups may be replaced during the
            // awaits below.
            if (shown.name == group && shown.now != name)
                previous = shown.now;
        }
    }
    // The switch comes first: if it throws, the old member's connections stay open and no reload
    // follows.
    co_await request.changeProxy(group, name);
    if (previous) {
        const int closed = co_await closeConnectionsThrough(request, group, *previous);
        qDebug().noquote() << "closed" << closed << "connections through" << *previous;
    }
    co_await reload(request, coreConfig, model);
}

void ProxysController::sort(SortType type) {
    ProxysModelChanges changes;
    changes.sortType = type;
    _model.setState(changes);
}

QCoro::Task<void> ProxysController::delayGroup(Group group) {
    // Held here: the controller may go at any await.
    Request& request = _request;
    CoreConfig& coreConfig = _coreConfig;
    ProxysModel& model = _model;
    // Copied before the first await, since _appConfig is reached through the controller, which may
    // be gone afterwards.
    const QString url = _appConfig.delayTestUrl();
    // The shown delays come from the histories the core records with each test,
    // so a failed request only leaves them as they were.
    try {
        co_await request.getProxyDelays(group.all, url);
    } catch (const std::exception& error) {
        qWarning().noquote() << "delay test of" << group.name << "failed:" << error.what();
    }
    co_await reload(request, coreConfig, model);
}

void ProxysController::load() {
    startDetached(initState(), u"loading the proxy groups"_s);
}

void ProxysController::choose(const QString& group, const QString& name) {
    startDetached(select(group, name), u"choosing %1 in %2"_s.arg(name, group));
}

void ProxysController::sortBy(int type) {
    // The number comes from the screen, so it is checked before the cast; -1 or 3 changes nothing.
    if (type >= int(SortType::Default) && type <= int(SortType::Delay))
        sort(SortType(type));
}

void ProxysController::testDelay(int tab) {
    if (_testing || tab < 0 || std::size_t(tab) >= _model.groups().size())
        return;
    // Set before the task starts, so a second call is turned away by the check above until
    // runDelayTest clears the flag.
    setTesting(true);
    startDetached(runDelayTest(_model.groups()[std::size_t(tab)]), u"the delay test"_s);
}

// Takes its own copy of the group, as the reload at the end may replace the store's groups while
// the test is still using it.
QCoro::Task<void> ProxysController::runDelayTest(Group group) {
    const SelfGuard self(this);
    // Catching here lets control reach the reset below after a failed reload too; otherwise
    // testing would stay true and block later tests.
    try {
        co_await delayGroup(std::move(group));
    } catch (const std::exception& error) {
        qWarning().noquote() << "the delay test's reload failed:" << error.what();
    }
    // The page may have closed during the test, and then there is no flag left to reset.
    if (!self.gone())
        self->setTesting(false);
}

QStringList ProxysController::groupNames() const {
    return _model.groupNames();
}

QList<QObject*> ProxysController::tabs() const {
    return QList<QObject*>(_tabs.begin(), _tabs.end());
}

int ProxysController::sortTypeIndex() const {
    return _model.sortTypeIndex();
}

QStringList ProxysController::sortNames() const {
    return SortTypeShowName::showNameList();
}

void ProxysController::showRows() {
    const std::vector<Group>& groups = _model.groups();
    bool namesChanged = groups.size() != _tabs.size();
    // Tabs are reused by position, so a view keeps its ProxyRows object across reloads. Growing
    // first also guarantees that the iterator range below starts inside _tabs: with 3 tabs and 2
    // groups, one tab lands in gone.
    while (_tabs.size() < groups.size())
        _tabs.push_back(new ProxyRows(this));
    std::vector<ProxyRows*> gone(_tabs.begin() + std::ptrdiff_t(groups.size()), _tabs.end());
    _tabs.resize(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Compared before show overwrites the tab's group name. Changed rows or a new member in
        // use do not count, as the tabs report those themselves.
        namesChanged = namesChanged || _tabs[i]->group() != groups[i].name;
        _tabs[i]->show(groups[i].name, groups[i].now, getShowList(groups[i]));
    }
    if (namesChanged)
        emit tabsChanged();
    // Views may still hold the dropped tabs until they have seen the new list.
    for (ProxyRows* rows : gone)
        rows->deleteLater();
}

void ProxysController::setTesting(bool testing) {
    if (_testing == testing)
        return;
    _testing = testing;
    emit testingChanged();
}

} // namespace pelora
