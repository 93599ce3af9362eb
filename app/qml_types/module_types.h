/*
 * Registers two groups of C++ classes with QML. The modules are singletons, which a QML file
 * reaches by name and which create() supplies for each engine. The controllers, models and other
 * helper objects are uncreatable types: QML can name them, for instance as the type of a property,
 * but their instances have to come from C++. The reasons given to QML trace the way to them: a
 * module makes a controller, and a controller may in turn make its rows.
 */
#pragma once

#include "component/traffic_rate.h"
#include "pages/connections/connections_module.h"
#include "pages/home/home_controller.h"
#include "pages/home/home_module.h"
#include "pages/index/index_module.h"
#include "pages/index/start_checks.h"
#include "pages/logs/logs_module.h"
#include "pages/proxys/proxys_model.h"
#include "pages/proxys/proxys_module.h"
#include "pages/settings/settings_controller.h"
#include "pages/settings/settings_module.h"
#include "pages/user/user_module.h"
#include "source/mmdb_download.h"

#include <QtQml/qqml.h>

// Pointers to the engines are all the declarations below use, so their headers are not needed.
class QJSEngine;
class QQmlEngine;

namespace pelora::qml {

// The feature modules as QML singletons, and the controllers they make for
// pages, which QML never creates itself.
struct IndexModuleSingleton {
    // The access is private after Q_GADGET; the `public:` before create() has to stay in each of
    // the singleton structs.
    Q_GADGET
    QML_FOREIGN(pelora::IndexModule)
    QML_NAMED_ELEMENT(IndexModule)
    QML_SINGLETON

public:
    // QML finds this factory by its name and signature, so neither can be changed freely.
    static pelora::IndexModule* create(QQmlEngine* engine, QJSEngine*);
};

struct HomeModuleSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::HomeModule)
    QML_NAMED_ELEMENT(HomeModule)
    QML_SINGLETON

public:
    static pelora::HomeModule* create(QQmlEngine* engine, QJSEngine*);
};

struct ProxysModuleSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::ProxysModule)
    QML_NAMED_ELEMENT(ProxysModule)
    QML_SINGLETON

public:
    static pelora::ProxysModule* create(QQmlEngine* engine, QJSEngine*);
};

struct ConnectionsModuleSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::ConnectionsModule)
    QML_NAMED_ELEMENT(ConnectionsModule)
    QML_SINGLETON

public:
    static pelora::ConnectionsModule* create(QQmlEngine* engine, QJSEngine*);
};

struct LogsModuleSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::LogsModule)
    QML_NAMED_ELEMENT(LogsModule)
    QML_SINGLETON

public:
    static pelora::LogsModule* create(QQmlEngine* engine, QJSEngine*);
};

struct UserModuleSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::UserModule)
    QML_NAMED_ELEMENT(UserModule)
    QML_SINGLETON

public:
    static pelora::UserModule* create(QQmlEngine* engine, QJSEngine*);
};

struct SettingsModuleSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::SettingsModule)
    QML_NAMED_ELEMENT(SettingsModule)
    QML_SINGLETON

public:
    static pelora::SettingsModule* create(QQmlEngine* engine, QJSEngine*);
};

// The text is what QML reports when a file tries to write `LinkImport {}`. With no instance to
// supply, the struct has no create(), and this holds for the uncreatable types after it as well.
struct LinkImportType {
    Q_GADGET
    QML_FOREIGN(pelora::LinkImport)
    QML_NAMED_ELEMENT(LinkImport)
    QML_UNCREATABLE("made by IndexModule")
};

struct StartChecksType {
    Q_GADGET
    QML_FOREIGN(pelora::StartChecks)
    QML_NAMED_ELEMENT(StartChecks)
    QML_UNCREATABLE("owned by IndexModule")
};

struct TrafficRateType {
    Q_GADGET
    QML_FOREIGN(pelora::TrafficRate)
    QML_NAMED_ELEMENT(TrafficRate)
    QML_UNCREATABLE("made by IndexModule")
};

struct HomeControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::HomeController)
    QML_NAMED_ELEMENT(HomeController)
    QML_UNCREATABLE("made by HomeModule")
};

// The reason names an owner, not a maker: pages are handed a controller that belongs to the
// application module.
struct SettingsControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::SettingsController)
    QML_NAMED_ELEMENT(SettingsController)
    QML_UNCREATABLE("owned by the application module")
};

struct MmdbDownloadType {
    Q_GADGET
    QML_FOREIGN(pelora::MmdbDownload)
    QML_NAMED_ELEMENT(MmdbDownload)
    QML_UNCREATABLE("made by SettingsModule")
};

// No header above bears this class's name; its declaration arrives with one of the others. An
// include that looks unused may therefore be needed by a registration, as QML_FOREIGN has to see
// the class.
struct AccountControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::AccountController)
    QML_NAMED_ELEMENT(AccountController)
    QML_UNCREATABLE("made by UserModule")
};

struct UserCentreControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::UserCentreController)
    QML_NAMED_ELEMENT(UserCentreController)
    QML_UNCREATABLE("made by UserModule")
};

struct CashierControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::CashierController)
    QML_NAMED_ELEMENT(CashierController)
    QML_UNCREATABLE("made by UserModule")
};

struct ProxysControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::ProxysController)
    QML_NAMED_ELEMENT(ProxysController)
    QML_UNCREATABLE("made by ProxysModule")
};

// Two steps from the singleton: ProxysModule makes the controller, and the controller makes these
// rows.
struct ProxyRowsType {
    Q_GADGET
    QML_FOREIGN(pelora::ProxyRows)
    QML_NAMED_ELEMENT(ProxyRows)
    QML_UNCREATABLE("made by ProxysController")
};

// Unlike the rows, the model comes from the module itself, not from a controller.
struct ProxysModelType {
    Q_GADGET
    QML_FOREIGN(pelora::ProxysModel)
    QML_NAMED_ELEMENT(ProxysModel)
    QML_UNCREATABLE("made by ProxysModule")
};

struct ConnectionsControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::ConnectionsController)
    QML_NAMED_ELEMENT(ConnectionsController)
    QML_UNCREATABLE("made by ConnectionsModule")
};

// Follows the pattern of the proxy rows, with ConnectionsController as the maker.
struct ConnectionRowsType {
    Q_GADGET
    QML_FOREIGN(pelora::ConnectionRows)
    QML_NAMED_ELEMENT(ConnectionRows)
    QML_UNCREATABLE("made by ConnectionsController")
};

struct LogsControllerType {
    Q_GADGET
    QML_FOREIGN(pelora::LogsController)
    QML_NAMED_ELEMENT(LogsController)
    QML_UNCREATABLE("made by LogsModule")
};

// Reached through LogsController, which LogsModule makes. Registering the type lets QML code refer
// to it by name, although the object is only ever handed over.
struct LogRowsType {
    Q_GADGET
    QML_FOREIGN(pelora::LogRows)
    QML_NAMED_ELEMENT(LogRows)
    QML_UNCREATABLE("made by LogsController")
};

} // namespace pelora::qml
