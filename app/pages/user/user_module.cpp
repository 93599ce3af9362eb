/*
 * Builds the controllers of the account pages from the services of the AppModule. Each page
 * controller gets a UserController of its own and is handed to adoptByPage() with its page and a
 * fixed name. Where a ProfileController or an Auth is needed, a callback is passed that makes a
 * new one per call.
 */
#include "pages/user/user_module.h"

#include "app_module.h"
#include "module_object.h"

namespace pelora {

std::shared_ptr<ProfileController> UserModule::profileController() {
    return std::make_shared<ProfileController>(_app.request(), _app.appConfig());
}

UserController UserModule::userController() {
    // The callback holds a plain pointer to this module, so it may run only while the module
    // lives.
    return UserController(_app.router(), _app.notices(), [this] { return profileController(); });
}

Auth UserModule::auth() {
    return Auth(userController());
}

AccountController* UserModule::accountController(QObject* page) {
    return adoptByPage(
        new AccountController(
            userController(), [this] { return auth(); }, _app.router(), _app.notices()),
        page, "accountController");
}

UserCentreController* UserModule::userCentreController(QObject* page) {
    return adoptByPage(new UserCentreController(userController(), _app.router()), page,
                       "userCentreController");
}

CashierController* UserModule::cashierController(QObject* page) {
    return adoptByPage(new CashierController(userController(), _app.router(), _app.notices()), page,
                       "cashierController");
}

UserModule* UserModule::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::userModule);
}

} // namespace pelora
