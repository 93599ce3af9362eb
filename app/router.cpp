#include "router.h"

#include <QDebug>
#include <utility>

namespace pelora {

Router& Router::instance() {
    static Router router;
    return router;
}

void Router::setRoutes(std::vector<Route> routes) {
    _routes = std::move(routes);
}

void Router::setGuard(Guard guard) {
    _guard = std::move(guard);
}

std::optional<Route> Router::resolve(const QString& location) const {
    for (const QString& candidate : {location, location + u'/'}) {
        for (const Route& route : _routes) {
            if (route.location == candidate)
                return route;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> Router::navigate(QString location, QVariantMap arguments) {
    co_await show(std::move(location), std::move(arguments), Mode::Navigate);
}

QCoro::Task<void> Router::replace(QString location, QVariantMap arguments) {
    co_await show(std::move(location), std::move(arguments), Mode::Replace);
}

void Router::go(const QString& location) {
    navigate(location);
}

QCoro::Task<void> Router::show(QString location, QVariantMap arguments, Mode mode) {
    const std::optional<Route> route = resolve(location);
    if (!route) {
        qWarning().noquote() << "no route for" << location;
        emit unknownLocation(location);
        co_return;
    }
    // A replacement that a guard starts takes the place of the page the guard
    // admitted, so it waits until that page is on the stack.
    if (_guardRunning && mode == Mode::Replace) {
        _pendingReplacement = Pending{route->location, std::move(arguments)};
        co_return;
    }
    if (route->guarded && _guard) {
        _guardRunning = true;
        try {
            co_await _guard(route->location);
        } catch (...) {
            // A replacement the failed guard started belongs to the page it did not admit.
            _guardRunning = false;
            _pendingReplacement.reset();
            throw;
        }
        _guardRunning = false;
    }
    if (mode == Mode::Navigate || _stack.isEmpty())
        _stack = QStringList{route->location};
    else
        _stack.last() = route->location;
    _arguments = std::move(arguments);
    emit locationChanged();

    if (std::optional<Pending> pending = std::exchange(_pendingReplacement, std::nullopt))
        co_await show(pending->location, std::move(pending->arguments), Mode::Replace);
}

void Router::resetForTests() {
    _stack.clear();
    _arguments.clear();
    emit locationChanged();
}

} // namespace pelora
