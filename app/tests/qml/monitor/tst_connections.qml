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

    // Every download ends, so the next case starts from an empty list.
    function cleanup() {
        TrafficPeer.stopDownloads()
        tryCompare(page.controller, "total", 0, 30000)
    }

    function item(name) {
        tryVerify(() => findChild(root, name) !== null, 10000, name)
        return findChild(root, name)
    }

    function originRow() {
        return item("connection:127.0.0.1:" + TrafficPeer.originPort())
    }

    // The list view tells its count when it next lays out, so what follows the
    // count is waited for.
    function test_aDownloadIsListedAndCloseAllEndsIt() {
        tryCompare(item("noConnections"), "visible", true, 10000)
        compare(item("noConnections").text, "没有连接")
        compare(item("closeAllButton").enabled, false)
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 1, 30000)
        const row = originRow()
        compare(row.Accessible.name, "127.0.0.1:" + TrafficPeer.originPort())
        // No profile is loaded: the core's default route.
        compare(findChild(row, "route").text, "Unmatched → DIRECT")
        // The rate is worked out between two lists, so it shows from the second on.
        tryVerify(() => row.rateText.indexOf("↓ 0.0 Byte/s") < 0, 30000, row.rateText)
        verify(row.totalText.indexOf("↓ 0.0 Byte") < 0, row.totalText)
        tryCompare(item("noConnections"), "visible", false, 10000)
        compare(item("connectionSummary").text.indexOf("1 个连接"), 0)

        mouseClick(item("closeAllButton"))
        // The download sees its connection end, and the row goes.
        tryCompare(TrafficPeer, "openDownloads", 0, 30000)
        tryCompare(page.controller.rows, "count", 0, 30000)
        tryCompare(item("noConnections"), "visible", true, 10000)
        compare(item("closeAllButton").enabled, false)
    }

    function test_aRowsCloseButtonEndsOnlyThatConnection() {
        TrafficPeer.startDownload(mixedPort())
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 2, 30000)
        const list = item("connectionList")
        tryVerify(() => list.itemAtIndex(0) !== null, 10000)
        mouseClick(findChild(list.itemAtIndex(0), "closeButton"))
        tryCompare(TrafficPeer, "openDownloads", 1, 30000)
        tryCompare(page.controller.rows, "count", 1, 30000)
        compare(page.controller.total, 1)
    }

    function test_controlsHaveAccessibleNames() {
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 1, 30000)
        originRow()
        compare(item("connectionSort").model, ["速率", "总量", "开始时间"])
        const controls = TestSupport.accessibleControls(page)
        for (const control of ["button:全部断开", "field:搜索", "combobox:排序", "button:断开"])
            verify(controls.indexOf(control) >= 0, control + " in " + controls)
        verify(TestSupport.accessibleAction(page, "button:全部断开", "Press"))
        tryCompare(TrafficPeer, "openDownloads", 0, 30000)
    }

    // Every text lies inside the window at the program's size and at its smallest;
    // with PELORA_SHOTS_DIR set, a picture of the screen is kept.
    function test_screenFitsTheWindow_data() {
        return [{tag: "900x650", width: 900, height: 650}, {tag: "460x600", width: 460, height: 600}]
    }
    function test_screenFitsTheWindow(data) {
        const view = root.Window.window
        const size = [view.width, view.height]
        view.width = root.width = data.width
        view.height = root.height = data.height
        TrafficPeer.startDownload(mixedPort())
        TrafficPeer.startDownload(mixedPort())
        tryCompare(page.controller.rows, "count", 2, 30000)
        const list = item("connectionList")
        tryVerify(() => list.itemAtIndex(0) !== null && list.itemAtIndex(1) !== null, 10000)
        tryVerify(() => list.itemAtIndex(0).rateText.indexOf("↓ 0.0 Byte/s") < 0, 30000)
        const visit = (shown, clipper) => {
            if (!shown.visible || shown.width <= 0)
                return
            if (shown.text !== undefined && shown.objectName.length > 0) {
                const box = shown.mapToItem(clipper, 0, 0)
                verify(box.x >= -0.5 && box.x + shown.width <= clipper.width + 0.5,
                       shown.objectName + " is cut at the sides in the " + data.tag + " window")
                if (clipper === root)
                    verify(box.y >= -0.5 && box.y + shown.height <= root.height + 0.5,
                           shown.objectName + " is cut at the top or bottom in the " + data.tag
                           + " window")
            }
            for (let i = 0; i < shown.children.length; ++i)
                visit(shown.children[i], shown.clip ? shown : clipper)
        }
        visit(page, root)
        if (TestSupport.shotPath("connections-" + data.tag + ".png").length > 0) {
            waitForRendering(root)
            verify(TestSupport.keepScreenShot(root, "connections-" + data.tag + ".png"))
        }
        view.width = size[0]
        view.height = size[1]
    }
}
