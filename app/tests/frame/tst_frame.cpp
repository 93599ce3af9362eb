// The navigation frame's C++ parts: the byte formatter, the menu table, the
// route table derived from it and the modules' named locations.
#include "app_module.h"
#include "pages/connections/connections_module.h"
#include "pages/home/home_module.h"
#include "pages/index/index_module.h"
#include "pages/logs/logs_module.h"
#include "pages/proxys/proxys_module.h"
#include "pages/router/menu_route.h"
#include "pages/settings/settings_module.h"
#include "pages/user/user_module.h"
#include "router.h"
#include "utils/dataformat.h"

#include <QSignalSpy>
#include <QTest>

using namespace pelora;

// Slots ending in _data fill the table for the slot of the same name, which then runs once per
// row. Each slot that needs the application builds its own AppModule, so no location or layout
// carries over from one row to the next.
class FrameTest : public QObject {
    Q_OBJECT

private slots:
    void dataformatTable_data();
    void dataformatTable();
    void menuTable();
    void routeTable_data();
    void routeTable();
    void namedLocationsResolve_data();
    void namedLocationsResolve();
    void unknownLocationsHaveNoPage();
    void layoutFollowsTheLocation_data();
    void layoutFollowsTheLocation();
};

// The rows sit on both sides of each switch of unit: a value moves up only when it is greater than
// 1024, not when it equals it. 1024 therefore stays "1024.0 Byte", while 1025 / 1024 = 1.00098 is
// shown as "1.0 KB".
void FrameTest::dataformatTable_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0.0 Byte";
    QTest::newRow("one") << qint64(1) << "1.0 Byte";
    QTest::newRow("1024 stays bytes") << qint64(1024) << "1024.0 Byte";
    QTest::newRow("1025 moves up") << qint64(1025) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    // The same limit one unit up: 1048576 / 1024 is exactly 1024 and stays KB, and one byte more
    // goes on to MB.
    QTest::newRow("1048576 stays KB") << qint64(1048576) << "1024.0 KB";
    QTest::newRow("1048577 moves up") << qint64(1048577) << "1.0 MB";
    // The cast comes first so that the whole product is computed in 64 bits; 3 * 1024 * 1024 *
    // 1024 = 3221225472 does not fit a 32-bit int.
    QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 << "3.0 GB";
    QTest::newRow("TB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5.0 TB";
    QTest::newRow("PB") << qint64(2) * 1024 * 1024 * 1024 * 1024 * 1024 << "2.0 PB";
    // PB is the last unit, so the number grows past 1024 instead of moving up. 4096 PB is 2^62
    // bytes, which still fits a qint64.
    QTest::newRow("beyond PB stays PB")
        << qint64(4096) * 1024 * 1024 * 1024 * 1024 * 1024 << "4096.0 PB";
}

void FrameTest::dataformatTable() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(dataformat(bytes), text);
}

// Compares the menu in three forms, the items, the list handed to the side menu and the module
// list, entry by entry. Position matters: the same index must name the same entry in all of them.
void FrameTest::menuTable() {
    AppModule app;
    MenuRoute& menu = app.menu();

    const QStringList titles{"首页", "节点", "连接", "日志", "用户中心", "设置"};
    const QStringList locations{"/tab/home/", "/tab/proxys/", "/tab/connections/",
                                "/tab/logs/", "/tab/user/",   "/tab/settings/"};
    // Addresses, not names or types, are compared, so an entry served by a second instance of the
    // right module would fail.
    const std::vector<const Module*> servedBy{&app.homeModule(),        &app.proxysModule(),
                                              &app.connectionsModule(), &app.logsModule(),
                                              &app.userModule(),        &app.settingsModule()};
    // The sizes are compared before the loop, as it indexes the items and the side list up to 5.
    QCOMPARE(int(menu.items().size()), 6);
    const QVariantList side = menu.sideMenuList();
    QCOMPARE(side.size(), 6);
    const std::vector<const Module*> modules = menu.moduleList();
    for (int i = 0; i < 6; ++i) {
        const MenuRouteItem& item = menu.items()[std::size_t(i)];
        QCOMPARE(item.title, titles[i]);
        QCOMPARE(item.location, locations[i]);
        QCOMPARE(item.module, servedBy[std::size_t(i)]);
        // The side menu gets plain maps, so the keys "title", "icon" and "location" are part of
        // what is checked. value() on a misspelt key gives an empty string, which fails against
        // the filled titles and locations.
        QCOMPARE(side[i].toMap().value("title").toString(), titles[i]);
        QCOMPARE(side[i].toMap().value("icon").toString(), item.icon);
        QCOMPARE(side[i].toMap().value("location").toString(), locations[i]);
        QVERIFY(!item.icon.isEmpty());
        QCOMPARE(modules[std::size_t(i)], item.module);
    }

    // The main module imports the very module objects of the table.
    QVERIFY(app.indexModule().imports() == modules);
}

// One row for each of the 12 routes. Login and registration are open because they must be
// reachable without a session; if login were guarded, the guard would have no page to send the
// user to.
void FrameTest::routeTable_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<QString>("page");
    QTest::newRow("init") << "/" << false << "pages/index/InitPage.qml";
    QTest::newRow("error") << "/error" << false << "pages/index/ErrorView.qml";
    QTest::newRow("main view") << "/tab" << false << "pages/index/IndexDesktopPage.qml";
    QTest::newRow("home") << "/tab/home/" << true << "pages/home/HomePage.qml";
    QTest::newRow("proxies") << "/tab/proxys/" << true << "pages/proxys/ProxysPage.qml";
    QTest::newRow("user centre") << "/tab/user/" << true << "pages/user/UserPage.qml";
    QTest::newRow("login") << "/tab/user/login" << false << "pages/user/LoginPage.qml";
    QTest::newRow("reg") << "/tab/user/reg" << false << "pages/user/RegPage.qml";
    QTest::newRow("cashier") << "/tab/user/cashier" << true << "pages/user/CashierPage.qml";
    // Settings, connections and logs are open too, so they can be used without signing in.
    QTest::newRow("settings") << "/tab/settings/" << false << "pages/settings/SettingsPage.qml";
    QTest::newRow("connections") << "/tab/connections/" << false
                                 << "pages/connections/ConnectionsPage.qml";
    QTest::newRow("logs") << "/tab/logs/" << false << "pages/logs/LogsPage.qml";
}

void FrameTest::routeTable() {
    QFETCH(QString, location);
    QFETCH(bool, guarded);
    QFETCH(QString, page);

    AppModule app;
    const std::vector<Route>& routes = app.router().routes();
    // Together with the 12 rows this catches a route added without a row: a new route needs both a
    // row above and a higher count here.
    QCOMPARE(int(routes.size()), 12);
    const auto found = std::find_if(routes.begin(), routes.end(),
                                    [&](const Route& route) { return route.location == location; });
    // Must come before the iterator is used; QVERIFY leaves the slot on failure, so the end
    // iterator is not dereferenced.
    QVERIFY(found != routes.end());
    QCOMPARE(found->guarded, guarded);
    // pageFor is asked with the exact location, trailing slash included, and gives a URL in the
    // compiled resources; the ":/" path below names the same resource for QFile.
    QCOMPARE(app.router().pageFor(location), QUrl("qrc:/Pelora/" + page));
    // Every page of the table is part of the compiled QML module.
    QVERIFY2(QFile::exists(":/Pelora/" + page), qPrintable(page));
}

// What the code navigates by: each name reaches its page through the router,
// at the URL the views and the guard rely on.
void FrameTest::namedLocationsResolve_data() {
    // The url column repeats each constant as a literal. Without it a changed constant could still
    // resolve to its page and the change would go unnoticed.
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("page");
    QTest::newRow("start") << IndexLocations::start << "/"
                           << "pages/index/InitPage.qml";
    QTest::newRow("error") << IndexLocations::error << "/error"
                           << "pages/index/ErrorView.qml";
    QTest::newRow("main view") << IndexLocations::mainView << "/tab"
                               << "pages/index/IndexDesktopPage.qml";
    QTest::newRow("home") << HomeLocations::home << "/tab/home/"
                          << "pages/home/HomePage.qml";
    QTest::newRow("proxies") << ProxysLocations::proxys << "/tab/proxys/"
                             << "pages/proxys/ProxysPage.qml";
    QTest::newRow("connections") << ConnectionsLocations::connections << "/tab/connections/"
                                 << "pages/connections/ConnectionsPage.qml";
    QTest::newRow("logs") << LogsLocations::logs << "/tab/logs/"
                          << "pages/logs/LogsPage.qml";
    QTest::newRow("user centre") << UserLocations::centre << "/tab/user/"
                                 << "pages/user/UserPage.qml";
    QTest::newRow("login") << UserLocations::login << "/tab/user/login"
                           << "pages/user/LoginPage.qml";
    QTest::newRow("reg") << UserLocations::reg << "/tab/user/reg"
                         << "pages/user/RegPage.qml";
    QTest::newRow("cashier") << UserLocations::cashier << "/tab/user/cashier"
                             << "pages/user/CashierPage.qml";
    QTest::newRow("settings") << SettingsLocations::settings << "/tab/settings/"
                              << "pages/settings/SettingsPage.qml";
}

void FrameTest::namedLocationsResolve() {
    QFETCH(QString, location);
    QFETCH(QString, url);
    QFETCH(QString, page);
    QCOMPARE(location, url);
    AppModule app;
    // resolve gives the whole route or nothing, so the optional is checked before its location and
    // page are read.
    const std::optional<Route> route = app.router().resolve(location);
    QVERIFY2(route, qPrintable(location));
    QCOMPARE(route->location, location);
    QCOMPARE(route->page, QUrl("qrc:/Pelora/" + page));
}

// An unknown location gives an empty URL. "/tab/home" counts as unknown here because the table
// holds "/tab/home/": pageFor does not add the slash, whereas go() below accepts "/tab/settings"
// and ends at "/tab/settings/".
void FrameTest::unknownLocationsHaveNoPage() {
    AppModule app;
    QVERIFY(app.router().pageFor("/tab/home").isEmpty());
    QVERIFY(app.router().pageFor("/nowhere").isEmpty());
}

// `shown` is the location after redirects. `rootPage` fills the window, `outlet` is the location
// of the page that hosts another one and `outletPage` is the page put into it; both stay empty
// when nothing is nested. `menuEntry` is the side menu location to highlight, empty outside the
// tabs.
void FrameTest::layoutFollowsTheLocation_data() {
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("rootPage");
    QTest::addColumn<QString>("outlet");
    QTest::addColumn<QString>("outletPage");
    QTest::addColumn<QString>("menuEntry");
    // Without a session: the guard puts the login screen in place of a guarded page.
    QTest::newRow("init") << "/"
                          << "/"
                          << "pages/index/InitPage.qml"
                          << ""
                          << ""
                          << "";
    QTest::newRow("error in the init outlet") << "/error"
                                              << "/error"
                                              << "pages/index/InitPage.qml"
                                              << "/"
                                              << "pages/index/ErrorView.qml"
                                              << "";
    // The login screen belongs to the user centre's entry, whichever route led there.
    QTest::newRow("main view goes on to its first entry") << "/tab"
                                                          << "/tab/user/login"
                                                          << "pages/index/IndexDesktopPage.qml"
                                                          << "/tab"
                                                          << "pages/user/LoginPage.qml"
                                                          << "/tab/user/";
    QTest::newRow("guarded home") << "/tab/home/"
                                  << "/tab/user/login"
                                  << "pages/index/IndexDesktopPage.qml"
                                  << "/tab"
                                  << "pages/user/LoginPage.qml"
                                  << "/tab/user/";
    // An open page is shown as requested, yet it has no menu entry of its own and so counts under
    // "/tab/user/".
    QTest::newRow("registration") << "/tab/user/reg"
                                  << "/tab/user/reg"
                                  << "pages/index/IndexDesktopPage.qml"
                                  << "/tab"
                                  << "pages/user/RegPage.qml"
                                  << "/tab/user/";
    QTest::newRow("settings") << "/tab/settings"
                              << "/tab/settings/"
                              << "pages/index/IndexDesktopPage.qml"
                              << "/tab"
                              << "pages/settings/SettingsPage.qml"
                              << "/tab/settings/";
    QTest::newRow("guarded user centre keeps its entry") << "/tab/user/"
                                                         << "/tab/user/login"
                                                         << "pages/index/IndexDesktopPage.qml"
                                                         << "/tab"
                                                         << "pages/user/LoginPage.qml"
                                                         << "/tab/user/";
    // Stays where it was asked to go, in contrast to the guarded rows, and highlights its own
    // entry.
    QTest::newRow("connections unguarded") << "/tab/connections/"
                                           << "/tab/connections/"
                                           << "pages/index/IndexDesktopPage.qml"
                                           << "/tab"
                                           << "pages/connections/ConnectionsPage.qml"
                                           << "/tab/connections/";
}

void FrameTest::layoutFollowsTheLocation() {
    QFETCH(QString, requested);
    QFETCH(QString, shown);
    QFETCH(QString, rootPage);
    QFETCH(QString, outlet);
    QFETCH(QString, outletPage);
    QFETCH(QString, menuEntry);

    AppModule app;
    Router& router = app.router();
    // The spy is connected before go(), so that an announcement made during the call would be
    // counted too.
    QSignalSpy layouts(&router, &Router::layoutChanged);
    router.go(requested);
    // The location settles before the layout is announced, which is why the count is still 0 right
    // after this and reaches 1 only once the event loop has run on.
    QTRY_COMPARE(router.location(), shown);
    // Announced from the event loop, once.
    QCOMPARE(layouts.count(), 0);
    QTRY_COMPARE(layouts.count(), 1);
    QCOMPARE(router.rootPage(), QUrl("qrc:/Pelora/" + rootPage));
    // A page without nesting must give an empty map; inserting the empty outlet name would make a
    // map of one entry and fail the "init" row.
    QVariantMap outlets;
    if (!outlet.isEmpty())
        outlets.insert(outlet, QUrl("qrc:/Pelora/" + outletPage));
    QCOMPARE(router.outlets(), outlets);
    QCOMPARE(router.menuEntry(), menuEntry);
}

// No GUI is needed, since the pages are checked by URL and resource and not loaded.
QTEST_GUILESS_MAIN(FrameTest)
#include "tst_frame.moc"
