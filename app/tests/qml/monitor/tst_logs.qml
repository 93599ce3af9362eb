import QtQuick
import QtQuick.Controls
import QtTest
import Pelora
import PeloraTest

// The logs screen against the real core's log stream: connections through the
// mixed port log at info level, a connection to a closed port at warning level.
TestCase {
    id: testCase
    name: "Logs"
    when: windowShown
    width: 900
    height: 650

    readonly property int levelRole: 258
    readonly property int lineRole: 260

    Component {
        id: appWidget
        AppWidget {}
    }

    Component {
        id: pasteTarget
        TextEdit {}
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
        CoreConfig.setStateFromMap({logLevel: "debug"})
    }

    function init() {
        AppRouter.go("/tab/logs/")
        tryCompare(AppRouter, "location", "/tab/logs/", 10000)
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        tryVerify(() => findChild(root, "logsPage") !== null, 10000)
        page = findChild(root, "logsPage")
    }

    function cleanup() {
        TrafficPeer.stopDownloads()
        page.controller.paused = false
        page.controller.level = 0
    }

    function item(name) {
        tryVerify(() => findChild(root, name) !== null, 10000, name)
        return findChild(root, name)
    }

    function levels() {
        const rows = page.controller.rows
        const found = []
        for (let i = 0; i < rows.count; ++i)
            found.push(rows.data(rows.index(i, 0), levelRole))
        return found
    }

    // Lines of three levels on show: a connection (info), a connection that fails
    // (warning) and the end of the first (debug).
    function logThreeLevels() {
        TrafficPeer.startDownload(mixedPort())
        TrafficPeer.connectToClosedPort(mixedPort())
        tryVerify(() => levels().indexOf("info") >= 0 && levels().indexOf("warning") >= 0, 20000,
                  "info and warning lines")
        TrafficPeer.stopDownloads()
        tryVerify(() => levels().indexOf("debug") >= 0, 20000, "a debug line")
    }

    function test_searchClearAndCopy() {
        logThreeLevels()
        const search = item("logSearch")
        search.text = "127.0.0.1:" + TrafficPeer.originPort()
        const rows = page.controller.rows
        tryVerify(() => rows.count > 0, 10000)
        for (let i = 0; i < rows.count; ++i)
            verify(rows.data(rows.index(i, 0), lineRole).indexOf(search.text) >= 0)

        mouseClick(item("copyButton"))
        const pasted = createTemporaryObject(pasteTarget, testCase)
        pasted.paste()
        compare(pasted.text.split("\n").length, rows.count)
        verify(pasted.text.indexOf(search.text) >= 0)
        search.text = ""

        mouseClick(item("clearButton"))
        compare(rows.count, 0)
        compare(page.controller.collected, 0)
        compare(item("noLogs").visible, true)
    }

    function test_controlsHaveAccessibleNames() {
        const controls = TestSupport.accessibleControls(page)
        for (const control of ["button:暂停", "button:复制", "button:清空", "combobox:级别",
                               "field:搜索"])
            verify(controls.indexOf(control) >= 0, control + " in " + controls)
        verify(TestSupport.accessibleAction(page, "button:暂停", "Press"))
        compare(page.controller.paused, true)
    }

    function test_screenFitsTheWindow_data() {
        return [{tag: "900x650", width: 900, height: 650}, {tag: "460x600", width: 460, height: 600}]
    }
    function test_screenFitsTheWindow(data) {
        root.width = data.width
        root.height = data.height
        logThreeLevels()
        wait(500)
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
        const path = TestSupport.shotPath("logs-" + data.tag + ".png")
        if (path.length > 0)
            grabImage(root).save(path)
        root.width = 900
        root.height = 650
    }
}
