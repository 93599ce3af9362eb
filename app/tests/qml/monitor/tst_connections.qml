import QtQuick
import QtQuick.Controls
import QtTest
import Pelora
import PeloraTest

// The connections screen against the real core, with downloads through its
// mixed port from a local origin that streams for as long as they read.
TestCase {
    id: testCase
    name: "Connections"
    when: windowShown
    width: 900
    height: 650

    Component {
        id: appWidget
        AppWidget {}
    }

    property var root: null
    property var page: null

    function mixedPort() {
        return JSON.parse(TestSupport.coreConfigs())["mixed-port"]
    }

    function initTestCase() {
        TestSupport.setSession(false, "")
        createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryVerify(() => AppRouter.location.startsWith("/tab/"), 60000)
    }

    function init() {
        AppRouter.go("/tab/connections/")
        tryCompare(AppRouter, "location", "/tab/connections/", 10000)
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        tryVerify(() => findChild(root, "connectionsPage") !== null, 10000)
        page = findChild(root, "connectionsPage")
        tryVerify(() => page.controller.subscribed, 10000)
    }

    function cleanup() {
        TrafficPeer.stopDownloads()
        if (findChild(root, "connectionsPage") !== null)
            tryCompare(page.controller, "total", 0, 20000)
    }

    function item(name) {
        tryVerify(() => findChild(root, name) !== null, 10000, name)
        return findChild(root, name)
    }

    function originRow() {
        return item("connection:127.0.0.1:" + TrafficPeer.originPort())
    }

    function test_aDownloadIsListedAndCloseAllEndsIt() {
        compare(item("noConnections").visible, true)
        compare(item("noConnections").text, "没有连接")
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 1, 20000)
        const row = originRow()
        compare(row.Accessible.name, "127.0.0.1:" + TrafficPeer.originPort())
        compare(findChild(row, "route").text, "Unmatched → DIRECT")
        // The rate is worked out between two lists, so it shows from the second on.
        tryVerify(() => row.rateText.indexOf("↓ 0.0 Byte/s") < 0, 20000, row.rateText)
        verify(row.totalText.indexOf("↓ 0.0 Byte") < 0, row.totalText)
        compare(item("noConnections").visible, false)

        mouseClick(item("closeAllButton"))
        // The client sees its connection end, and the row goes.
        tryCompare(TrafficPeer, "openDownloads", 0, 20000)
        tryCompare(page.controller.rows, "count", 0, 20000)
        compare(item("noConnections").visible, true)
    }

    function test_aRowsCloseButtonEndsOnlyThatConnection() {
        TrafficPeer.startDownload(mixedPort())
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 2, 20000)
        const list = item("connectionList")
        const first = list.itemAtIndex(0)
        verify(first)
        mouseClick(findChild(first, "closeButton"))
        tryCompare(TrafficPeer, "openDownloads", 1, 20000)
        tryCompare(page.controller.rows, "count", 1, 20000)
        compare(page.controller.total, 1)
    }

    function test_searchNarrowsTheRows() {
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 1, 20000)
        const search = item("connectionSearch")
        const cases = [
            {text: String(TrafficPeer.originPort()), rows: 1},
            {text: "direct", rows: 1},
            {text: "no such host", rows: 0},
            {text: "", rows: 1},
        ]
        for (const c of cases) {
            search.text = c.text
            tryCompare(page.controller.rows, "count", c.rows, 10000, c.text)
        }
        search.text = "no such host"
        compare(item("noConnections").text, "没有匹配的连接")
        search.text = ""
    }

    // Hidden, the screen holds no stream; shown again, it follows the list again.
    function test_noStreamWhileHidden() {
        page.visible = false
        tryCompare(page.controller, "subscribed", false, 5000)
        TrafficPeer.startDownload(mixedPort())
        wait(1500)
        compare(page.controller.rows.count, 0)
        page.visible = true
        tryCompare(page.controller, "subscribed", true, 5000)
        tryCompare(page.controller.rows, "count", 1, 20000)
        AppRouter.go("/tab/settings/")
        tryVerify(() => findChild(root, "connectionsPage") === null, 10000)
    }

    function test_controlsHaveAccessibleNames() {
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 1, 20000)
        originRow()
        const controls = TestSupport.accessibleControls(page)
        compare(item("connectionSort").model, ["速率", "总量", "开始时间"])
        for (const control of ["button:全部断开", "field:搜索", "combobox:排序", "button:断开"])
            verify(controls.indexOf(control) >= 0, control + " in " + controls)
        verify(TestSupport.accessibleAction(page, "button:全部断开", "Press"))
        tryCompare(TrafficPeer, "openDownloads", 0, 20000)
    }

    function test_screenFitsTheWindow_data() {
        return [{tag: "900x650", width: 900, height: 650}, {tag: "460x600", width: 460, height: 600}]
    }
    function test_screenFitsTheWindow(data) {
        root.width = data.width
        root.height = data.height
        TrafficPeer.startDownload(mixedPort())
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 2, 20000)
        wait(1500)
        const visit = (shown, clipper) => {
            if (!shown.visible || shown.width <= 0)
                return
            if (shown.text !== undefined && shown.objectName.length > 0) {
                const box = shown.mapToItem(clipper, 0, 0)
                verify(box.x >= -0.5 && box.x + shown.width <= clipper.width + 0.5,
                       shown.objectName + " is cut at the sides in the " + data.tag + " window")
            }
            for (let i = 0; i < shown.children.length; ++i)
                visit(shown.children[i], shown.clip ? shown : clipper)
        }
        visit(page, root)
        const path = TestSupport.shotPath("connections-" + data.tag + ".png")
        if (path.length > 0)
            grabImage(root).save(path)
        root.width = 900
        root.height = 650
    }
}
