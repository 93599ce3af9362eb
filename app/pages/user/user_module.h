#pragma once

#include "pages/index/index_locations.h"
#include "pages/profiles/profile_controller.h"
#include "pages/router/page_route.h"
#include "pages/user/account_controller.h"
#include "pages/user/auth.h"
#include "pages/user/cashier_controller.h"
#include "pages/user/user_centre_controller.h"
#include "pages/user/user_controller.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class AppModule;

// Where the account pages are shown; the module's page table is built from these.
struct UserLocations {
    static inline const QString centre = IndexLocations::inMainView(u"/user", u"/");
    static inline const QString login = IndexLocations::inMainView(u"/user", u"/login");
    static inline const QString reg = IndexLocations::inMainView(u"/user", u"/reg");
    static inline const QString cashier = IndexLocations::inMainView(u"/user", u"/cashier");
};

// The account pages; login and registration stay open without a session. Makes a
// new ProfileController and UserController per lookup, and each page's controller.
class UserModule : public QObject, public Module {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static UserModule* create(QQmlEngine* engine, QJSEngine*);

    explicit UserModule(AppModule& app) : _app(app) {}

    std::vector<PageRoute> routes() const override {
        return {
            {UserLocations::centre, pageUrl("pages/user/UserPage.qml"), true},
            {UserLocations::login, pageUrl("pages/user/LoginPage.qml"), false},
            {UserLocations::reg, pageUrl("pages/user/RegPage.qml"), false},
            {UserLocations::cashier, pageUrl("pages/user/CashierPage.qml"), true},
        };
    }

    std::shared_ptr<ProfileController> profileController();
    UserController userController();
    // The login screen's own session restore.
    Auth auth();

    // The login and registration screens' actions.
    Q_INVOKABLE pelora::AccountController* accountController(QObject* page);
    Q_INVOKABLE pelora::UserCentreController* userCentreController(QObject* page);
    Q_INVOKABLE pelora::CashierController* cashierController(QObject* page);

private:
    AppModule& _app;
};

} // namespace pelora
