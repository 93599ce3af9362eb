#include "pages/logs/logs_module.h"

#include "app_module.h"

namespace pelora {

LogsController* LogsModule::logsController(QObject* page) {
    return adoptByPage(new LogsController(_app.logsSubscription()), page, "logsController");
}

} // namespace pelora
