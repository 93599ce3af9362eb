import QtQuick
import QtQuick.Controls
import QtTest
import Pelora
import PeloraTest

// The logs screen against the real core's log stream: each connection through
// the mixed port logs a line at info level as it opens, and one to a port where
// nothing listens a line at warning level.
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
    }

    function init() {
        AppRouter.go("/tab/logs/")
        tryCompare(AppRouter, "location", "/tab/logs/", 10000)
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        tryVerify(() => findChild(root, "logsPage") !== null, 10000)
        page = findChild(root, "logsPage")
    }

    // Each case gets a page of its own, and with it a controller with its own level, search and pause.
    function cleanup() {
        TrafficPeer.stopDownloads()
    }

    function item(name) {
        tryVerify(() => findChild(root, name) !== null, 10000, name)
        return findChild(root, name)
    }

    // The lines on show, as "level line".
    function shown() {
        const rows = page.controller.rows
        const found = []
        for (let i = 0; i < rows.count; ++i)
            found.push(rows.data(rows.index(i, 0), levelRole) + " "
                       + rows.data(rows.index(i, 0), lineRole))
        return found
    }

    function downloadLines() {
        const origin = "--> 127.0.0.1:" + TrafficPeer.originPort() + " "
        return shown().filter(line => line.startsWith("info ") && line.indexOf(origin) >= 0)
    }

    function failureLines() {
        return shown().filter(line => line.startsWith("warning ") && line.indexOf(" failed: ") >= 0)
    }

    // A line at info level (a download) and one at warning level (a refused connection) on show.
    function logTwoLevels() {
        const downloads = downloadLines().length
        const failures = failureLines().length
        TrafficPeer.startDownload(mixedPort())
        TrafficPeer.connectToClosedPort(mixedPort())
        tryVerify(() => downloadLines().length > downloads && failureLines().length > failures,
                  30000, "an info and a warning line in " + shown())
    }

    function chooseLevel(name) {
        const levels = item("levelFilter")
        levels.activated(levels.find(name))
        compare(levels.currentText, name)
    }

    function test_theLevelFilterHidesLowerLevels_data() {
        return [
            {tag: "debug", level: "debug", info: true, warning: true},
            {tag: "info", level: "info", info: true, warning: true},
            {tag: "warning", level: "warning", info: false, warning: true},
            {tag: "error", level: "error", info: false, warning: false},
        ]
    }
    function test_theLevelFilterHidesLowerLevels(data) {
        logTwoLevels()
        chooseLevel(data.level)
        compare(downloadLines().length > 0, data.info)
        compare(failureLines().length > 0, data.warning)
        const lowest = item("levelFilter").currentIndex
        const names = page.controller.levelNames
        for (const line of shown())
            verify(names.indexOf(line.split(" ")[0]) >= lowest, line)
        chooseLevel("debug")
        verify(downloadLines().length > 0 && failureLines().length > 0, shown().join("\n"))
    }

    function test_pauseStopsTheView() {
        logTwoLevels()
        const list = item("logList")
        // The view has followed the lines to its end before it stops.
        tryVerify(() => list.atYEnd, 10000)
        const pause = item("pauseButton")
        mouseClick(pause)
        compare(page.controller.paused, true)
        compare(pause.text, "继续")
        compare(pause.Accessible.name, "继续")
        const count = list.count
        const contentY = list.contentY
        const downloads = downloadLines().length
        const collected = page.controller.collected
        TrafficPeer.startDownload(mixedPort())
        // The line is collected, yet the view stays as it was, also over three
        // batches of new lines (a batch every 200 ms), when an unpaused view would have shown it.
        tryVerify(() => page.controller.collected > collected, 30000)
        wait(600)
        compare(list.count, count)
        compare(list.contentY, contentY)
        compare(downloadLines().length, downloads)

        mouseClick(pause)
        compare(pause.text, "暂停")
        tryVerify(() => downloadLines().length > downloads, 30000, shown().join("\n"))
    }

    function test_searchClearAndCopy() {
        logTwoLevels()
        const search = item("logSearch")
        search.text = "127.0.0.1:" + TrafficPeer.originPort()
        const rows = page.controller.rows
        tryVerify(() => rows.count > 0, 10000)
        for (let i = 0; i < rows.count; ++i)
            verify(rows.data(rows.index(i, 0), lineRole).indexOf(search.text) >= 0)
        verify(failureLines().length === 0, shown().join("\n"))

        mouseClick(item("copyButton"))
        const pasted = createTemporaryObject(pasteTarget, testCase)
        pasted.paste()
        compare(pasted.text.split("\n").length, rows.count)
        verify(pasted.text.indexOf(search.text) >= 0)
        search.text = ""

        mouseClick(item("clearButton"))
        compare(rows.count, 0)
        compare(page.controller.collected, 0)
        // The list view tells its count when it next lays out.
        tryCompare(item("noLogs"), "visible", true, 10000)
    }

    function test_controlsHaveAccessibleNames() {
        const controls = TestSupport.accessibleControls(page)
        for (const control of ["button:暂停", "button:复制", "button:清空", "combobox:级别",
                               "field:搜索"])
            verify(controls.indexOf(control) >= 0, control + " in " + controls)
        verify(TestSupport.accessibleAction(page, "button:暂停", "Press"))
        compare(page.controller.paused, true)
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
        logTwoLevels()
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
        if (TestSupport.shotPath("logs-" + data.tag + ".png").length > 0) {
            waitForRendering(root)
            verify(TestSupport.keepScreenShot(root, "logs-" + data.tag + ".png"))
        }
        view.width = size[0]
        view.height = size[1]
    }
}
