/*
 * Turns a location into a route, lets the guard run, then changes the page stack, arguments and
 * menu entry that the views bind to. navigate, replace and go all end in show, which changes this
 * state in one stretch after the guard has finished. A replacement asked for while the guard runs
 * is parked in _pendingReplacement and shown once the admitted page is on the stack. The root page
 * and outlets are worked out from the top of the stack, and their change is announced by a zero
 * timer.
 */
#include "router.h"

#include "module_object.h"
#include "utils/detached_task.h"

#include <QDebug>
#include <QTimer>
#include <utility>

namespace pelora {

void Router::setRoutes(std::vector<Route> routes) {
    _routes = std::move(routes);
}

void Router::setGuard(Guard guard) {
    _guard = std::move(guard);
}

QUrl Router::pageFor(const QString& location) const {
    for (const Route& route : _routes) {
        if (route.location == location)
            return route.page;
    }
    return {};
}

std::optional<Route> Router::resolve(const QString& location) const {
    // The whole table is searched for the exact text first, so "/a" reaches "/a/" only when no
    // route is called "/a".
    for (const QString& candidate : {location, location + u'/'}) {
        for (const Route& route : _routes) {
            if (route.location == candidate)
                return route;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> Router::navigate(QString location, QVariant arguments) {
    co_await show(std::move(location), std::move(arguments), Mode::Navigate);
}

QCoro::Task<void> Router::replace(QString location, QVariant arguments) {
    co_await show(std::move(location), std::move(arguments), Mode::Replace);
}

void Router::go(const QString& location) {
    startDetached(navigate(location), QStringLiteral("navigating to ") + location);
}

QCoro::Task<void> Router::show(QString location, QVariant arguments, Mode mode) {
    // A copy, because the table may be replaced while the guard is awaited.
    const std::optional<Route> route = resolve(location);
    if (!route) {
        qWarning().noquote() << "no route for" << location;
        emit unknownLocation(location);
        co_return;
    }
    // A replacement that a guard starts takes the place of the page the guard
    // admitted, so it waits until that page is on the stack.
    if (_guardRunning && mode == Mode::Replace) {
        // Returns at once, so a guard awaiting its own replacement does not wait for itself. A
        // later replacement overwrites an earlier one.
        _pendingReplacement = Pending{route->location, std::move(arguments)};
        co_return;
    }
    // The guard's bool is dropped; only an exception keeps the page from being shown.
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
    // With nothing on the stack there is no last() to replace, so a replacement then counts as a
    // navigation.
    const bool navigating = mode == Mode::Navigate || _stack.isEmpty();
    if (navigating)
        _stack = QStringList{route->location};
    else
        _stack.last() = route->location;
    // The highlight follows the screen shown, however it was reached: the login
    // screen a guard put in place of the home screen is the user centre's.
    if ((navigating || !route->menuEntry.isEmpty()) && _menuEntry != route->menuEntry) {
        _menuEntry = route->menuEntry;
        emit menuEntryChanged();
    }
    // Set before the signal, which also notifies for arguments.
    _arguments = std::move(arguments);
    emit locationChanged();
    scheduleLayout();

    // Emptied before the recursion, or the inner show would find the same replacement again.
    if (std::optional<Pending> pending = std::exchange(_pendingReplacement, std::nullopt)) {
        co_await show(pending->location, std::move(pending->arguments), Mode::Replace);
        co_return;
    }
    // A slot of locationChanged may already have moved elsewhere; the default child must not pull
    // the user back.
    if (!route->defaultChild.isEmpty() && this->location() == route->location)
        co_await show(route->defaultChild, {}, Mode::Navigate);
}

void Router::scheduleLayout() {
    if (_layoutScheduled)
        return;
    // A page and its default child shown in one turn of the event loop share a single update.
    _layoutScheduled = true;
    QTimer::singleShot(0, this, &Router::updateLayout);
}

void Router::updateLayout() {
    // Cleared before the signal, so a navigation started by a slot schedules a new pass.
    _layoutScheduled = false;
    const QUrl root = rootPage();
    const QVariantMap current = outlets();
    if (root == _announcedRootPage && current == _announcedOutlets)
        return;
    _announcedRootPage = root;
    _announcedOutlets = current;
    emit layoutChanged();
}

// Points into _routes, so it holds only until the next setRoutes.
const Route* Router::currentRoute() const {
    for (const Route& route : _routes) {
        if (!_stack.isEmpty() && route.location == _stack.last())
            return &route;
    }
    return nullptr;
}

QUrl Router::rootPage() const {
    const Route* route = currentRoute();
    if (!route)
        return {};
    // For a page with parent "/a", the root is the page of "/a" and outlets maps "/a" to the page
    // itself. The parent must match exactly; no "/" is tried.
    return route->parent.isEmpty() ? route->page : pageFor(route->parent);
}

QVariantMap Router::outlets() const {
    const Route* route = currentRoute();
    if (!route || route->parent.isEmpty())
        return {};
    return {{route->parent, route->page}};
}

Router* AppRouterSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::router);
}

} // namespace pelora
