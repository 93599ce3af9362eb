#pragma once

#include "bean/proxies.h"
#include "pages/proxys/proxy_rows.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace pelora {

class AppConfig;
class CoreConfig;
class ProxysModel;
class Request;

// Fills the proxy store from the core, orders a group's rows, switches the member
// in use and runs delay tests. One per screen; it may go before a select or a
// delay test ends, which then finishes without touching it.
class ProxysController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ProxysModule")
    Q_PROPERTY(QStringList groupNames READ groupNames NOTIFY tabsChanged)
    // One ProxyRows per group, in the order of groupNames.
    Q_PROPERTY(QList<QObject*> tabs READ tabs NOTIFY tabsChanged)
    // The position of the order in SortType: 0 Default, 1 Name, 2 Delay.
    Q_PROPERTY(int sortType READ sortTypeIndex NOTIFY sortTypeChanged)
    Q_PROPERTY(QStringList sortNames READ sortNames CONSTANT)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)

public:
    ProxysController(Request& request, AppConfig& appConfig, CoreConfig& coreConfig,
                     ProxysModel& model, QObject* parent = nullptr);

    QCoro::Task<void> initState();
    // Reloads the listing: the Selector groups named by GLOBAL become the tabs,
    // with GLOBAL itself first in Global mode. Throws and keeps the store as it
    // was when the listing fails or has no GLOBAL group.
    QCoro::Task<void> getProxies();
    // The rows of a group in the store's order.
    std::vector<ProxieShow> getShowList(const Group& group) const;
    QCoro::Task<void> select(QString group, QString name);
    void sort(SortType type);
    // Tests every member at once in one request to the core (a failed test
    // counts as 0), then reloads.
    QCoro::Task<void> delayGroup(Group group);

    // For the screen: each starts the work and returns; failures are logged.
    Q_INVOKABLE void load();
    Q_INVOKABLE void choose(const QString& group, const QString& name);
    Q_INVOKABLE void sortBy(int type);
    // Tests the group of that tab; nothing without groups or while a test runs.
    Q_INVOKABLE void testDelay(int tab);

    QStringList groupNames() const;
    QList<QObject*> tabs() const;
    int sortTypeIndex() const;
    QStringList sortNames() const;
    bool testing() const { return _testing; }

signals:
    void tabsChanged();
    void sortTypeChanged();
    void testingChanged();

private:
    QCoro::Task<void> runDelayTest(Group group);
    void showRows();
    void setTesting(bool testing);

    Request& _request;
    AppConfig& _appConfig;
    CoreConfig& _coreConfig;
    ProxysModel& _model;
    std::vector<ProxyRows*> _tabs;
    bool _testing = false;
};

} // namespace pelora
