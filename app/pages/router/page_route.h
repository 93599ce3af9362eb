#pragma once

#include <QString>
#include <QUrl>
#include <vector>

namespace pelora {

// One page a module serves: its path inside the module, the QML page shown
// there and whether the account guard runs before it.
struct PageRoute {
    QString path;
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

} // namespace pelora
