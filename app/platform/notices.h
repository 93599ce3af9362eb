#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>
#include <functional>
#include <map>

class QJSEngine;
class QQmlEngine;

namespace pelora {

// Transient notices: short texts shown at the bottom of the window for a few
// seconds, from anywhere in the program, with an optional action button.
class Notices : public QObject {
    Q_OBJECT

public:
    void show(const QString& text);
    void show(const QString& text, const QString& actionLabel, std::function<void()> action);

    // Runs the action of a shown notice once; later calls for the same id do nothing.
    Q_INVOKABLE void triggerAction(int id);

signals:
    void noticeShown(int id, const QString& text, const QString& actionLabel);

private:
    int _nextId = 1;
    std::map<int, std::function<void()>> _actions;
};

// QML's AppNotices. Qt 6.4 builds a default-constructible singleton type itself
// rather than calling its create, so QML reaches Notices through this stand-in.
struct AppNoticesSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::Notices)
    QML_NAMED_ELEMENT(AppNotices)
    QML_SINGLETON

public:
    // The one of the AppModule attached to the engine, which keeps owning it.
    static Notices* create(QQmlEngine* engine, QJSEngine*);
};

} // namespace pelora
