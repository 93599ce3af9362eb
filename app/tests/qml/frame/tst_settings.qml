import QtQuick
import QtQuick.Controls
import QtTest
import Pelora
import PeloraTest

// The settings screen against the real stores: each tile changes its store, and
// the one-second write-back reaches config.yaml and the core.
TestCase {
    id: testCase
    name: "Settings"
    when: windowShown
    // Sizes the window the screens are shown in; the test case itself stays
    // invisible, so they are shown beside it, on the window's root item.
    width: 900
    height: 650

    Component {
        id: appWidget
        AppWidget {}
    }
    SignalSpy {
        id: notices
        target: AppNotices
        signalName: "noticeShown"
    }

    property var root: null

    // The stores this file works on are set up by the start checks, as in the program.
    function initTestCase() {
        TestSupport.setSession(false, "")
        createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryVerify(() => AppRouter.location.startsWith("/tab/"), 60000)
    }

    function init() {
        AppRouter.go("/tab/settings/")
        tryCompare(AppRouter, "location", "/tab/settings/", 10000)
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        tryVerify(() => findChild(root, "settingsPage") !== null, 10000)
        notices.clear()
    }

    function tile(name) {
        const item = findChild(root, name)
        verify(item, name)
        return item
    }

    // Scrolls the settings list until the tile is on screen, as a user would.
    function reveal(item) {
        const flickable = findChild(root, "settingsScroll").contentItem
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        flickable.contentY = Math.max(0, Math.min(top, flickable.contentHeight - flickable.height))
        return item
    }

    function editDialog() {
        return findChild(Overlay.overlay, "editDialog") || findChild(root, "editDialog")
    }

    function openEdit(tileName) {
        const item = tile(tileName)
        mouseClick(reveal(item))
        const dialog = editDialog()
        tryCompare(dialog, "opened", true, 10000)
        return dialog
    }

    function pressIn(dialog, name) {
        const button = findChild(dialog.footer, name)
        verify(button, name)
        mouseClick(button)
    }

    function test_shownValues() {
        compare(tile("mixedPortTile").value, String(CoreConfig.mixedPort))
        compare(tile("redirPortTile").value, "0")
        compare(tile("tproxyPortTile").value, "0")
        compare(tile("modeTile").value, CoreConfig.mode === "" ? "Rule" : CoreConfig.mode)
        compare(tile("logLevelTile").value, (CoreConfig.logLevel === "" ? "info" : CoreConfig.logLevel).toUpperCase())
        compare(tile("mmdbUrlTile").value, AppConfig.mmdbUrl)
        compare(tile("delayTestUrlTile").value, AppConfig.delayTestUrl)
        tryCompare(tile("versionTile"), "value", TestSupport.applicationVersion(), 10000)
        compare(tile("backupUrlTile").title, "备用地址")
    }

    // The field has the focus as the dialog opens; typing and Enter apply.
    function test_enterConfirmsTheDialog() {
        const port = TestSupport.freePort()
        const dialog = openEdit("mixedPortTile")
        const field = findChild(dialog, "editField")
        tryVerify(() => field.activeFocus, 10000)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const character of String(port))
            keyClick(character)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false, 10000)
        compare(CoreConfig.mixedPort, port)
        compare(tile("mixedPortTile").value, String(port))
    }

    function test_portDialog() {
        const before = tile("mixedPortTile").value
        let dialog = openEdit("mixedPortTile")
        compare(dialog.title, "Mixed")
        compare(findChild(dialog, "editField").text, before)

        // An empty field keeps the dialog open and is marked until typed into.
        const editField = findChild(dialog, "editField")
        editField.text = ""
        pressIn(dialog, "editConfirm")
        wait(100)
        compare(dialog.opened, true)
        verify(editField.marked)
        verify(findChild(editField, "fieldLabel").text.indexOf("不能为空") >= 0)
        editField.text = "1"
        verify(!editField.marked)

        // Letters close it and change nothing.
        findChild(dialog, "editField").text = "abc"
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        compare(tile("mixedPortTile").value, before)

        // Cancel changes nothing either.
        dialog = openEdit("mixedPortTile")
        findChild(dialog, "editField").text = "7777"
        pressIn(dialog, "editCancel")
        tryCompare(dialog, "visible", false, 10000)
        compare(tile("mixedPortTile").value, before)

        const port = TestSupport.freePort()
        dialog = openEdit("mixedPortTile")
        findChild(dialog, "editField").text = String(port)
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        compare(tile("mixedPortTile").value, String(port))
        compare(CoreConfig.mixedPort, port)
        const line = new RegExp("^mixed-port: " + port + "$", "m")
        tryVerify(() => line.test(TestSupport.readFile("config.yaml")), 20000)
        const field = new RegExp('"mixed-port"\\s*:\\s*' + port + "\\b")
        tryVerify(() => field.test(TestSupport.coreConfigs()), 20000)
    }

    function test_portOutOfRange_data() {
        return [
            {tag: "0", text: "0"},
            {tag: "65536", text: "65536"},
            {tag: "99999", text: "99999"},
            {tag: "-1", text: "-1"},
            {tag: "text", text: "12a"},
        ]
    }
    function test_portOutOfRange(data) {
        const before = tile("mixedPortTile").value
        const dialog = openEdit("mixedPortTile")
        findChild(dialog, "editField").text = data.text
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        tryCompare(notices, "count", 1, 10000)
        compare(notices.signalArguments[0][1], "端口须为 1 到 65535 之间的整数")
        compare(tile("mixedPortTile").value, before)
        compare(String(CoreConfig.mixedPort), before)
    }

    // A port another program holds: the core refuses it, the user is told why,
    // and screen, config.yaml and the core agree on the old port again.
    function test_portTakenIsRefusedAndUndone() {
        const before = tile("mixedPortTile").value
        const taken = TestSupport.holdPort()
        const dialog = openEdit("mixedPortTile")
        findChild(dialog, "editField").text = String(taken)
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        tryVerify(() => notices.count > 0, 20000)
        verify(String(notices.signalArguments[0][1]).startsWith("设置未生效: "),
               notices.signalArguments[0][1])
        tryCompare(tile("mixedPortTile"), "value", before, 20000)
        const line = new RegExp("^mixed-port: " + before + "$", "m")
        tryVerify(() => line.test(TestSupport.readFile("config.yaml")), 20000)
        verify(new RegExp('"mixed-port"\\s*:\\s*' + before + "\\b").test(TestSupport.coreConfigs()))
        TestSupport.releasePort()
    }

    function test_otherPorts_data() {
        return [
            {tag: "redir", tile: "redirPortTile", title: "Redir", key: "redir-port"},
            {tag: "tproxy", tile: "tproxyPortTile", title: "Tproxy", key: "tproxy-port"},
        ]
    }
    function test_otherPorts(data) {
        const value = String(TestSupport.freePort())
        const dialog = openEdit(data.tile)
        compare(dialog.title, data.title)
        findChild(dialog, "editField").text = value
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        compare(tile(data.tile).value, value)
        const line = new RegExp("^" + data.key + ": " + value + "$", "m")
        tryVerify(() => line.test(TestSupport.readFile("config.yaml")), 20000)
        const field = new RegExp('"' + data.key + '"\\s*:\\s*' + value + "\\b")
        tryVerify(() => field.test(TestSupport.coreConfigs()), 20000)
        // Back to none, as the other cases expect.
        const restore = openEdit(data.tile)
        findChild(restore, "editField").text = "0"
        pressIn(restore, "editConfirm")
        tryCompare(restore, "visible", false, 10000)
        compare(tile(data.tile).value, "0")
    }

    function test_switches_data() {
        return [
            {tag: "allow lan", name: "allowLanSwitch", property: "allowLan", key: "allow-lan"},
            {tag: "ipv6", name: "ipv6Switch", property: "ipv6", key: "ipv6"},
        ]
    }
    function test_switches(data) {
        const control = findChild(root, data.name)
        const before = CoreConfig[data.property]
        compare(control.checked, before)
        mouseClick(control)
        compare(CoreConfig[data.property], !before)
        compare(control.checked, !before)
        const line = new RegExp("^" + data.key + ": " + String(!before) + "$", "m")
        tryVerify(() => line.test(TestSupport.readFile("config.yaml")), 20000)
        const field = new RegExp('"' + data.key + '"\\s*:\\s*' + String(!before))
        tryVerify(() => field.test(TestSupport.coreConfigs()), 20000)
    }

    function test_sheets_data() {
        return [
            {tag: "mode", tile: "modeTile", sheet: "modeSheet", choice: "Global", shown: "Global",
             property: "mode", stored: "Global", key: "mode", file: "Global"},
            {tag: "log level", tile: "logLevelTile", sheet: "logLevelSheet", choice: "DEBUG", shown: "DEBUG",
             property: "logLevel", stored: "debug", key: "log-level", file: "debug"},
        ]
    }
    function test_sheets(data) {
        mouseClick(reveal(tile(data.tile)))
        const sheet = findChild(Overlay.overlay, "choiceSheet") || findChild(root, "choiceSheet")
        tryCompare(sheet, "opened", true, 10000)
        const row = findChild(sheet.contentItem, data.sheet + "_" + data.choice)
        verify(row)
        mouseClick(row)
        tryCompare(sheet, "visible", false, 10000)
        compare(CoreConfig[data.property], data.stored)
        compare(tile(data.tile).value, data.shown)
        // The file may quote the scalar; YAML reads both the same.
        const line = new RegExp("^" + data.key + ': "?' + data.file + '"?$', "m")
        tryVerify(() => line.test(TestSupport.readFile("config.yaml")), 20000)
        const field = new RegExp('"' + data.key + '"\\s*:\\s*"' + data.file + '"')
        tryVerify(() => field.test(TestSupport.coreConfigs()), 20000)
    }

    function test_addresses_data() {
        return [
            {tag: "mmdb", tile: "mmdbUrlTile", title: "MMDB Url", property: "mmdbUrl",
             value: "http://127.0.0.1:1/other.mmdb", key: "mmdb-url"},
            {tag: "delay", tile: "delayTestUrlTile", title: "延迟测试Url", property: "delayTestUrl",
             value: "http://127.0.0.1:1/generate_204", key: "delay-test-url"},
        ]
    }
    function test_addresses(data) {
        const before = AppConfig[data.property]
        const dialog = openEdit(data.tile)
        compare(dialog.title, data.title)
        // The label stands above the filled-in field.
        const label = findChild(findChild(dialog, "editField"), "fieldLabel")
        verify(label.visible && label.text.length > 0 && label.text.startsWith("http"), label.text)
        findChild(dialog, "editField").text = data.value
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        compare(AppConfig[data.property], data.value)
        compare(tile(data.tile).value, data.value)
        tryVerify(() => TestSupport.readFile("cfm.json").indexOf(data.value) >= 0, 20000)
        const restore = openEdit(data.tile)
        findChild(restore, "editField").text = before
        pressIn(restore, "editConfirm")
        tryCompare(restore, "visible", false, 10000)
        compare(AppConfig[data.property], before)
    }

    function test_checkUpdate_data() {
        return [
            {tag: "current", version: "120701", text: "当前版本为最新版本", action: ""},
            {tag: "zero", version: "0", text: "当前版本为最新版本", action: ""},
            {tag: "newer", version: "130000", text: "最新版本号为: 130000", action: "前往下载最新版"},
            {tag: "null", version: "null", text: "最新版本号为: null", action: "前往下载最新版"},
        ]
    }
    function test_checkUpdate(data) {
        TestSupport.setLatestVersion(data.version)
        mouseClick(reveal(tile("versionTile")))
        compare(notices.count, 1)
        compare(notices.signalArguments[0][1], data.text)
        compare(notices.signalArguments[0][2], data.action)
        TestSupport.setLatestVersion("120701")
    }

    function test_mmdbRefresh() {
        const button = findChild(root, "mmdbRefreshButton")
        verify(button)
        reveal(tile("mmdbUrlTile"))
        compare(button.ToolTip.text, "更新MMDB")
        const download = SettingsModule.mmdbDownload
        compare(download.progress, 0)
        mouseClick(button)
        if (download.running) {
            mouseClick(button)
            compare(notices.signalArguments[0][1], "下载中，请稍等")
        }
        tryCompare(download, "progress", 1, 30000)
        tryVerify(() => notices.signalArguments.some(a => a[1] === "下载完成，请重启应用以启用新的MMDB"), 10000)
        notices.clear()
        mouseClick(button)
        compare(notices.count, 1)
        compare(notices.signalArguments[0][1], "已下载完成，请重启应用以启用新的MMDB")
        verify(TestSupport.fileSize("Country.mmdb") > 0)
    }

    // Whatever fills the window is kept as a picture when PELORA_SHOTS_DIR is set.
    function keepShot(name) {
        const path = TestSupport.shotPath(name + "-" + root.width + "x" + root.height + ".png")
        if (path.length > 0)
            grabImage(root.Window.contentItem).save(path)
    }

    function resizeWindow(width, height) {
        const view = root.Window.window
        view.width = root.width = width
        view.height = root.height = height
    }

    // The edit dialog fits the window at the program's size and at its smallest,
    // with its label above the filled-in field.
    function test_editDialogFits_data() {
        return [{tag: "900x650", width: 900, height: 650}, {tag: "460x600", width: 460, height: 600}]
    }
    function test_editDialogFits(data) {
        resizeWindow(data.width, data.height)
        const dialog = openEdit("mmdbUrlTile")
        wait(300)
        const box = dialog.contentItem.mapToItem(root, 0, 0)
        verify(box.x >= 0 && box.x + dialog.contentItem.width <= root.width, "dialog cut at the sides")
        const label = findChild(findChild(dialog, "editField"), "fieldLabel")
        verify(label.visible)
        compare(label.text, findChild(root, "settingsPage").controller.defaultMmdbUrl)
        keepShot("editDialog")
        pressIn(dialog, "editCancel")
        tryCompare(dialog, "visible", false, 10000)
        resizeWindow(900, 650)
    }

    // A failed download says why in Chinese; the button is idle again each time
    // the screen opens, whatever the last download did.
    function test_mmdbFailureAndReopening_data() {
        return [{tag: "900x650", width: 900, height: 650}, {tag: "460x600", width: 460, height: 600}]
    }
    function test_mmdbFailureAndReopening(data) {
        resizeWindow(data.width, data.height)
        const download = SettingsModule.mmdbDownload
        const before = AppConfig.mmdbUrl
        let dialog = openEdit("mmdbUrlTile")
        findChild(dialog, "editField").text = "http://127.0.0.1:" + TestSupport.freePort() + "/Country.mmdb"
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        root = createTemporaryObject(appWidget, testCase.parent, {width: data.width, height: data.height})
        tryVerify(() => findChild(root, "settingsPage") !== null, 10000)
        let button = findChild(root, "mmdbRefreshButton")
        compare(download.progress, 0)
        notices.clear()
        reveal(tile("mmdbUrlTile"))
        mouseClick(button)
        tryCompare(download, "progress", -1, 30000)
        tryCompare(notices, "count", 1, 10000)
        const text = notices.signalArguments[0][1]
        verify(text.startsWith("连接被拒绝（"), text)
        verify(button.icon.source.toString().endsWith("error.svg"), button.icon.source)
        keepShot("errorNotice")

        root = createTemporaryObject(appWidget, testCase.parent, {width: data.width, height: data.height})
        tryVerify(() => findChild(root, "settingsPage") !== null, 10000)
        button = findChild(root, "mmdbRefreshButton")
        compare(download.progress, 0)
        verify(button.icon.source.toString().endsWith("refresh.svg"), button.icon.source)

        dialog = openEdit("mmdbUrlTile")
        findChild(dialog, "editField").text = before
        pressIn(dialog, "editConfirm")
        tryCompare(dialog, "visible", false, 10000)
        resizeWindow(900, 650)
    }
}
