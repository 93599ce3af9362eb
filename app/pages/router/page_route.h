#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <vector>

class QQmlEngine;

namespace pelora {

// One page a module serves: the location it is shown at, the QML page and
// whether the account guard runs before it.
struct PageRoute {
    QString location;
    QUrl page;
    bool guarded = false;
};

// A module of the navigation frame: the pages it serves under its root.
class Module {
public:
    virtual ~Module() = default;
    virtual std::vector<PageRoute> routes() const = 0;
};

// The resource path of a page inside the QML module.
inline QUrl pageUrl(const char* relativePath) {
    return QUrl(QStringLiteral("qrc:/Pelora/") + QString::fromLatin1(relativePath));
}

// Stops the QML engine from deleting an object it received from C++.
void keepCppOwnership(QObject* object);

// A factory bind's product handed to a page: a child of the page, so it lives
// exactly as long as the page, named after its type for tests to find.
template <typename T> T* adoptByPage(T* controller, QObject* page, const char* objectName) {
    controller->setParent(page);
    controller->setObjectName(QString::fromLatin1(objectName));
    keepCppOwnership(controller);
    return controller;
}

} // namespace pelora
