import QtQuick
import QtTest
import Pelora
import PeloraTest

// A controller that greets with another 2xx than 200: the fixed notice, and the
// checks stop before the stores are loaded.
TestCase {
    id: testCase
    name: "InitCore204"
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

    function test_fixedNotice() {
        const root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryCompare(AppRouter, "location", "/error", 60000)
        tryCompare(notices, "count", 1, 10000)
        compare(notices.signalArguments[0][1], "无法连接到内核，请尝试重启应用")
        // The outlets follow the location on the next turn of the event loop.
        tryVerify(() => findChild(root, "errorView") !== null, 10000)
        tryVerify(() => findChild(root, "errorView").visible, 10000)
        verify(!TestSupport.fileExists("cfm.json"))
    }
}
