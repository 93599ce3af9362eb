/*
 * Makes existing C++ classes available to QML by name without putting QML macros in those classes.
 * Each struct is only a carrier for the registration: QML_FOREIGN names the real class, and the
 * static create() hands the engine its instance. No object of these structs is needed.
 */
#pragma once

#include "component/app_info.h"
#include "pages/router/menu_route.h"
#include "platform/notices.h"
#include "router.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/request.h"

#include <QtQml/qqml.h>

// Forward declarations are enough here, as the engines are only passed on as pointers.
class QJSEngine;
class QQmlEngine;

namespace pelora::qml {

// The root module's router, notices and stores as QML singletons: each engine
// sees the ones of the AppModule attached to it.
struct AppRouterSingleton {
    // Q_GADGET leaves the access at private, so the `public:` below is needed for the registration
    // code to reach create().
    Q_GADGET
    QML_FOREIGN(pelora::Router)
    QML_NAMED_ELEMENT(AppRouter)
    QML_SINGLETON

public:
    static pelora::Router* create(QQmlEngine* engine, QJSEngine*);
};

struct AppNoticesSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::Notices)
    QML_NAMED_ELEMENT(AppNotices)
    QML_SINGLETON

public:
    static pelora::Notices* create(QQmlEngine* engine, QJSEngine*);
};

// The QML name differs from the class: Request is written AppRequest in QML, just as Router and
// Notices carry the App prefix.
struct AppRequestSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::Request)
    QML_NAMED_ELEMENT(AppRequest)
    QML_SINGLETON

public:
    static pelora::Request* create(QQmlEngine* engine, QJSEngine*);
};

struct LogsSubscriptionSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::LogsSubscription)
    QML_NAMED_ELEMENT(LogsSubscription)
    QML_SINGLETON

public:
    static pelora::LogsSubscription* create(QQmlEngine* engine, QJSEngine*);
};

struct AppConfigSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::AppConfig)
    QML_NAMED_ELEMENT(AppConfig)
    QML_SINGLETON

public:
    static pelora::AppConfig* create(QQmlEngine* engine, QJSEngine*);
};

struct CoreConfigSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::CoreConfig)
    QML_NAMED_ELEMENT(CoreConfig)
    QML_SINGLETON

public:
    static pelora::CoreConfig* create(QQmlEngine* engine, QJSEngine*);
};

struct MenuRouteSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::MenuRoute)
    QML_NAMED_ELEMENT(MenuRoute)
    QML_SINGLETON

public:
    static pelora::MenuRoute* create(QQmlEngine* engine, QJSEngine*);
};

// The start-up values, the same for every engine.
struct AppInfoSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::AppInfo)
    QML_NAMED_ELEMENT(AppInfo)
    QML_SINGLETON

public:
    // This one is defined inline and forwards both engines to the class's own create(), without
    // going through an AppModule.
    static pelora::AppInfo* create(QQmlEngine* engine, QJSEngine* scriptEngine) {
        return pelora::AppInfo::create(engine, scriptEngine);
    }
};

} // namespace pelora::qml
