import QtQuick
import QtTest
import Pelora
import PeloraTest

// The main view's drawer: compact up to a 600-wide window, open above it, and
// the menu leading to each entry's location.
TestCase {
    id: testCase
    name: "Drawer"
    when: windowShown
    // Sizes the window the screens are shown in; the test case itself stays
    // invisible, so they are shown beside it, on the window's root item.
    width: 900
    height: 650

    Component {
        id: appWidget
        AppWidget {}
    }

    function showMainView(width) {
        TestSupport.setSession(true, "2999-01-01T00:00:00Z")
        AppRouter.go("/tab/settings/")
        tryCompare(AppRouter, "location", "/tab/settings/", 10000)
        return createTemporaryObject(appWidget, testCase.parent, {width: width, height: 600})
    }

    function test_widthDecidesTheForm_data() {
        return [
            {tag: "460 compact", width: 460, drawer: 50, footer: false},
            {tag: "600 compact", width: 600, drawer: 50, footer: false},
            {tag: "601 open", width: 601, drawer: 200, footer: true},
            {tag: "900 open", width: 900, drawer: 200, footer: true},
        ]
    }
    function test_widthDecidesTheForm(data) {
        const root = showMainView(data.width)
        const drawer = findChild(root, "appDrawer")
        verify(drawer)
        compare(drawer.width, data.drawer)
        compare(findChild(drawer, "drawerFooter").visible, data.footer)
        const image = findChild(drawer, "drawerImage")
        verify(image.width <= 200 && image.height <= 200)
        for (let i = 0; i < 6; ++i)
            compare(findChild(drawer, "menuEntry" + i).height, 50)
    }

    function test_resizingSwitchesTheForm() {
        const root = showMainView(600)
        const drawer = findChild(root, "appDrawer")
        compare(drawer.width, 50)
        root.width = 601
        compare(drawer.width, 200)
        compare(findChild(drawer, "drawerFooter").visible, true)
        root.width = 600
        compare(drawer.width, 50)
    }

    function test_entriesLeadToTheirLocations_data() {
        return [
            {tag: "home", index: 0, title: "首页", location: "/tab/home/"},
            {tag: "proxies", index: 1, title: "节点", location: "/tab/proxys/"},
            {tag: "connections", index: 2, title: "连接", location: "/tab/connections/"},
            {tag: "logs", index: 3, title: "日志", location: "/tab/logs/"},
            {tag: "user", index: 4, title: "用户中心", location: "/tab/user/"},
            {tag: "settings", index: 5, title: "设置", location: "/tab/settings/"},
        ]
    }
    function test_entriesLeadToTheirLocations(data) {
        const root = showMainView(900)
        const entry = findChild(root, "menuEntry" + data.index)
        compare(entry.text, data.title)
        mouseClick(entry)
        tryCompare(AppRouter, "location", data.location, 10000)
        verify(entry.highlighted)
        for (let i = 0; i < 6; ++i)
            compare(findChild(root, "menuEntry" + i).highlighted, i === data.index)
    }

    function test_guestOnUserCentreKeepsTheEntryHighlighted() {
        const root = showMainView(900)
        TestSupport.setSession(false, "")
        const entry = findChild(root, "menuEntry4")
        mouseClick(entry)
        tryCompare(AppRouter, "location", "/tab/user/login", 10000)
        tryVerify(() => findChild(root, "loginPage") !== null, 10000)
        verify(entry.highlighted)
    }

    function test_footerShowsTheTrafficRate() {
        const root = showMainView(900)
        const drawer = findChild(root, "appDrawer")
        tryVerify(() => drawer.traffic.subscribed, 10000)
        const text = findChild(drawer, "trafficText").text
        verify(/^↑ \d+\.\d (Byte|KB|MB|GB|TB|PB)\/s\n↓ \d+\.\d (Byte|KB|MB|GB|TB|PB)\/s$/.test(text), text)
    }
}
