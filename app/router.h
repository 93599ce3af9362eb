#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqml.h>
#include <functional>
#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace pelora {

// One location the program can show: its page, whether the account guard runs
// first, the location whose page shows it in an outlet, where showing it goes on
// to, and the side-menu entry it belongs to.
struct Route {
    QString location;
    bool guarded = false;
    QUrl page{};
    // Empty for a page of its own; else the page holding this one in its outlet.
    QString parent{};
    // Navigated to right after this location is shown; empty for none.
    QString defaultChild{};
    // The location of the side-menu entry it belongs to; empty for none.
    QString menuEntry{};
};

// Locations, the page stack, arguments and guards of the navigation frame, and
// what the views lay out: the root page, the page in each outlet and the side
// menu's entry. The pages always read as those of the current location, but
// their change is announced from the event loop, so no view creates a page
// inside the navigation that asked for it.
class Router : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QStringList stack READ stack NOTIFY locationChanged)
    // What the page was opened with: a map, a list or a text; invalid for none.
    Q_PROPERTY(QVariant arguments READ arguments NOTIFY locationChanged)
    Q_PROPERTY(QUrl rootPage READ rootPage NOTIFY layoutChanged)
    // The page each outlet shows, by the location of the page that holds the outlet.
    Q_PROPERTY(QVariantMap outlets READ outlets NOTIFY layoutChanged)
    // The side-menu entry (its location) of the last location navigated to; empty
    // for none. A guard's replacement keeps it, so the entry the user chose stays
    // the current one.
    Q_PROPERTY(QString menuEntry READ menuEntry NOTIFY menuEntryChanged)

public:
    // The guard receives the requested location; it never refuses, it may
    // start a replacement of its own.
    using Guard = std::function<QCoro::Task<bool>(QString)>;

    void setRoutes(std::vector<Route> routes);
    void setGuard(Guard guard);

    const std::vector<Route>& routes() const { return _routes; }
    QString location() const { return _stack.isEmpty() ? QString() : _stack.last(); }
    QStringList stack() const { return _stack; }
    QVariant arguments() const { return _arguments; }
    QUrl rootPage() const;
    QVariantMap outlets() const;
    QString menuEntry() const { return _menuEntry; }

    // The location a request reaches: itself, or itself with "/" appended.
    std::optional<Route> resolve(const QString& location) const;
    // The page of exactly that location; empty when none.
    Q_INVOKABLE QUrl pageFor(const QString& location) const;

    // Makes location current and discards the pages stacked so far.
    QCoro::Task<void> navigate(QString location, QVariant arguments = {});
    // Puts location in place of the page on top.
    QCoro::Task<void> replace(QString location, QVariant arguments = {});

    Q_INVOKABLE void go(const QString& location);

signals:
    void locationChanged();
    void layoutChanged();
    void menuEntryChanged();
    void unknownLocation(const QString& location);

private:
    enum class Mode { Navigate, Replace };
    QCoro::Task<void> show(QString location, QVariant arguments, Mode mode);
    // The route of the page on top; none while nothing is shown.
    const Route* currentRoute() const;
    void scheduleLayout();
    void updateLayout();

    struct Pending {
        QString location;
        QVariant arguments;
    };

    std::vector<Route> _routes;
    bool _guardRunning = false;
    std::optional<Pending> _pendingReplacement;
    Guard _guard;
    QStringList _stack;
    QVariant _arguments;
    bool _layoutScheduled = false;
    // The pages last announced.
    QUrl _announcedRootPage;
    QVariantMap _announcedOutlets;
    QString _menuEntry;
};

// QML's AppRouter. Qt 6.4 builds a default-constructible singleton type itself
// rather than calling its create, so QML reaches Router through this stand-in.
struct AppRouterSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::Router)
    QML_NAMED_ELEMENT(AppRouter)
    QML_SINGLETON

public:
    // The one of the AppModule attached to the engine, which keeps owning it.
    static Router* create(QQmlEngine* engine, QJSEngine*);
};

} // namespace pelora
