#include "app_widget.h"

#include "platform/main_window.h"
#include "utils/constants.h"

#include <QUrl>

namespace pelora {

void startRootView(MainWindow& window) {
    window.setTitle(Constants::appName);
    window.setSource(QUrl(QStringLiteral("qrc:/Pelora/qml/AppWidget.qml")));
}

} // namespace pelora
