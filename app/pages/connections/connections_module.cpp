#include "pages/connections/connections_module.h"

#include "app_module.h"

namespace pelora {

ConnectionsController* ConnectionsModule::connectionsController(QObject* page) {
    return adoptByPage(new ConnectionsController(_app.request(), _app.notices()), page,
                       "connectionsController");
}

} // namespace pelora
