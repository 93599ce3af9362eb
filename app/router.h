#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <qqmlintegration.h>
#include <vector>

namespace pelora {

// One location the program can show and whether the account guard runs first.
struct Route {
    QString location;
    bool guarded = false;
};

// Locations, the page stack, arguments and guards of the navigation frame.
// Views bind to `location` and `stack`; the route table and the guard are given
// by the modules at start-up.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The router is provided by the application")
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QStringList stack READ stack NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap arguments READ arguments NOTIFY locationChanged)

public:
    // The guard receives the requested location; it never refuses, it may
    // start a replacement of its own.
    using Guard = std::function<QCoro::Task<bool>(QString)>;

    static Router& instance();

    void setRoutes(std::vector<Route> routes);
    void setGuard(Guard guard);

    QString location() const { return _stack.isEmpty() ? QString() : _stack.last(); }
    QStringList stack() const { return _stack; }
    QVariantMap arguments() const { return _arguments; }

    // The location a request reaches: itself, or itself with "/" appended.
    std::optional<Route> resolve(const QString& location) const;

    // Makes location current and discards the pages stacked so far.
    QCoro::Task<void> navigate(QString location, QVariantMap arguments = {});
    // Puts location in place of the page on top.
    QCoro::Task<void> replace(QString location, QVariantMap arguments = {});

    Q_INVOKABLE void go(const QString& location);

    // Test processes start every case from an empty stack.
    void resetForTests();

signals:
    void locationChanged();
    void unknownLocation(const QString& location);

private:
    enum class Mode { Navigate, Replace };
    QCoro::Task<void> show(QString location, QVariantMap arguments, Mode mode);

    struct Pending {
        QString location;
        QVariantMap arguments;
    };

    std::vector<Route> _routes;
    bool _guardRunning = false;
    std::optional<Pending> _pendingReplacement;
    Guard _guard;
    QStringList _stack;
    QVariantMap _arguments;
};

} // namespace pelora
