import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Pelora
import PeloraTest

// The core's controller does not answer: the error view and the request's error.
TestCase {
    id: testCase
    name: "InitUnreachable"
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

    function init() {
        notices.clear()
    }

    function test_updatePromptComesBeforeTheGreeting_data() {
        return [{tag: "decline", button: "updateDecline"}, {tag: "dismiss", button: ""},
                // Start-up starts the checks before the screen exists: the screen
                // made later still shows the prompt they are waiting on.
                {tag: "asked before the screen", button: "updateDecline", early: true}]
    }
    function test_updatePromptComesBeforeTheGreeting(data) {
        TestSupport.setLatestVersion("130000")
        if (data.early) {
            IndexModule.startChecks.start()
            tryCompare(IndexModule.startChecks, "updatePromptOpen", true, 10000)
        }
        const root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        // The initialization screen is created from the event loop after the navigation.
        const findDialog = () => findChild(Overlay.overlay, "updateDialog") || findChild(root, "updateDialog")
        tryVerify(() => findDialog() !== null, 10000)
        const dialog = findDialog()
        tryCompare(dialog, "opened", true, 10000)
        compare(dialog.title, "发现新版本")
        // In the window's overlay, outside the root view, it still has the program's colours.
        compare(dialog.Material.accent, Material.color(Material.Blue))
        // Nothing else happens while the prompt is open.
        wait(300)
        compare(AppRouter.location, "/")
        compare(notices.count, 0)
        if (data.button)
            mouseClick(findChild(dialog.footer, data.button))
        else
            dialog.close()
        tryCompare(AppRouter, "location", "/error", 60000)
        tryCompare(notices, "count", 1, 10000)
        TestSupport.setLatestVersion("120701")
    }

    function test_errorViewWithTheRequestError() {
        const root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryCompare(AppRouter, "location", "/error", 60000)
        tryCompare(notices, "count", 1, 10000)
        const text = notices.signalArguments[0][1]
        verify(text.length > 0)
        verify(text !== "无法连接到内核，请尝试重启应用", text)
        // The outlets follow the location on the next turn of the event loop.
        tryVerify(() => findChild(root, "errorView") !== null, 10000)
        const errorView = findChild(root, "errorView")
        tryVerify(() => errorView.visible, 10000)
        compare(findChild(errorView, "errorText").text, "初始化失败")
        compare(findChild(errorView, "appBarTitle").text, "Pelora加速器")
        compare(findChild(root, "loadingWidget").visible, false)
    }
}
