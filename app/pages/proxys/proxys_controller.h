#pragma once

#include "bean/proxies.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

namespace pelora {

class AppConfig;
class CoreConfig;
class ProxysModel;
class Request;

// Fills the proxy store from the core, orders a group's rows, switches the member
// in use and runs delay tests.
class ProxysController {
public:
    ProxysController(Request& request, AppConfig& appConfig, CoreConfig& coreConfig,
                     ProxysModel& model);

    QCoro::Task<void> initState();
    // Reloads the listing: the Selector groups named by GLOBAL become the tabs,
    // with GLOBAL itself first in Global mode. Throws and keeps the store as it
    // was when the listing fails or has no GLOBAL group.
    QCoro::Task<void> getProxies();
    // The rows of a group in the store's order.
    std::vector<ProxieShow> getShowList(const Group& group) const;
    QCoro::Task<void> select(QString group, QString name);
    void sort(SortType type);
    // Tests every member at once (a failed test counts as 0), then reloads.
    QCoro::Task<void> delayGroup(Group group);

private:
    ProxieShow showRow(const QString& name) const;
    QCoro::Task<qint64> delayOrZero(QString name, QString url);

    Request& _request;
    AppConfig& _appConfig;
    CoreConfig& _coreConfig;
    ProxysModel& _model;
};

} // namespace pelora
