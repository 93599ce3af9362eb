// The navigation frame's C++ parts: the byte formatter, the menu table and the
// route table derived from it.
#include "pages/index/index_module.h"
#include "pages/router/menu_route.h"
#include "pages/router/route_table.h"
#include "utils/dataformat.h"

#include <QtTest>

using namespace pelora;

class FrameTest : public QObject {
    Q_OBJECT

private slots:
    void dataformatTable_data();
    void dataformatTable();
    void menuTable();
    void routeTable_data();
    void routeTable();
    void unknownLocationsHaveNoPage();
};

void FrameTest::dataformatTable_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0.0 Byte";
    QTest::newRow("one") << qint64(1) << "1.0 Byte";
    QTest::newRow("1024 stays bytes") << qint64(1024) << "1024.0 Byte";
    QTest::newRow("1025 moves up") << qint64(1025) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("1048576 stays KB") << qint64(1048576) << "1024.0 KB";
    QTest::newRow("1048577 moves up") << qint64(1048577) << "1.0 MB";
    QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 << "3.0 GB";
    QTest::newRow("TB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5.0 TB";
    QTest::newRow("PB") << qint64(2) * 1024 * 1024 * 1024 * 1024 * 1024 << "2.0 PB";
    QTest::newRow("beyond PB stays PB")
        << qint64(4096) * 1024 * 1024 * 1024 * 1024 * 1024 << "4096.0 PB";
}

void FrameTest::dataformatTable() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(dataformat(bytes), text);
}

void FrameTest::menuTable() {
    MenuRoute& menu = MenuRoute::menu();
    QCOMPARE(&menu, &MenuRoute::menu());

    const QStringList titles{"首页", "节点", "用户中心", "设置"};
    const QStringList paths{"/home", "/proxys", "/user", "/settings"};
    QCOMPARE(int(menu.items().size()), 4);
    const QVariantList side = menu.sideMenuList();
    QCOMPARE(side.size(), 4);
    const std::vector<const Module*> modules = menu.moduleList();
    for (int i = 0; i < 4; ++i) {
        const MenuRouteItem& item = menu.items()[std::size_t(i)];
        QCOMPARE(item.title, titles[i]);
        QCOMPARE(item.path, paths[i]);
        QCOMPARE(side[i].toMap().value("title").toString(), titles[i]);
        QCOMPARE(side[i].toMap().value("icon").toString(), item.icon);
        QVERIFY(!item.icon.isEmpty());
        QCOMPARE(modules[std::size_t(i)], item.module);
        QCOMPARE(menu.locationAt(i), "/tab" + paths[i] + "/");
    }
    QCOMPARE(menu.locationAt(4), QString());
    QCOMPARE(menu.locationAt(-1), QString());

    // The main module imports the very module objects of the table.
    QVERIFY(IndexModule().imports() == modules);
}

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
    QTest::newRow("settings") << "/tab/settings/" << false << "pages/settings/SettingsPage.qml";
}

void FrameTest::routeTable() {
    QFETCH(QString, location);
    QFETCH(bool, guarded);
    QFETCH(QString, page);

    const std::vector<Route> routes = RouteTable::instance().routes();
    QCOMPARE(int(routes.size()), 10);
    const auto found = std::find_if(routes.begin(), routes.end(),
                                    [&](const Route& route) { return route.location == location; });
    QVERIFY(found != routes.end());
    QCOMPARE(found->guarded, guarded);
    QCOMPARE(RouteTable::instance().pageFor(location), QUrl("qrc:/Pelora/" + page));
    // Every page of the table is part of the compiled QML module.
    QVERIFY2(QFile::exists(":/Pelora/" + page), qPrintable(page));
}

void FrameTest::unknownLocationsHaveNoPage() {
    QVERIFY(RouteTable::instance().pageFor("/tab/home").isEmpty());
    QVERIFY(RouteTable::instance().pageFor("/nowhere").isEmpty());
}

QTEST_GUILESS_MAIN(FrameTest)
#include "tst_frame.moc"
