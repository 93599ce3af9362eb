#pragma once

#include <QString>
#include <QStringView>

namespace pelora {

// Where the index module's pages are shown. The menu modules' pages are shown in
// the main view's outlet, each under its module's path.
struct IndexLocations {
    static inline const QString start = QStringLiteral("/");
    static inline const QString error = QStringLiteral("/error");
    static inline const QString mainView = QStringLiteral("/tab");

    // A menu module's page: the main view, the module's path, the page's path.
    static QString inMainView(QStringView modulePath, QStringView pagePath) {
        QString location = mainView;
        location += modulePath;
        location += pagePath;
        return location;
    }
};

} // namespace pelora
