#include "pages/user/user_module.h"

#include "app_module.h"

namespace pelora {

std::shared_ptr<ProfileController> UserModule::profileController() {
    return std::make_shared<ProfileController>(_app.request(), _app.appConfig());
}

UserController UserModule::userController() {
    return UserController(_app.router(), _app.notices(), [this] { return profileController(); });
}

Auth UserModule::auth() {
    return Auth(userController());
}

} // namespace pelora
