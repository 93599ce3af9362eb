import QtQuick
import QtTest
import Pelora
import PeloraTest

// cfm.json is not JSON: the error view and a notice naming the file; the file
// stays as it was.
TestCase {
    id: testCase
    name: "InitBrokenCfm"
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

    function test_errorViewNamingTheFile() {
        const root = createTemporaryObject(appWidget, testCase.parent, {width: 460, height: 600})
        AppRouter.go("/")
        tryCompare(AppRouter, "location", "/error", 60000)
        tryCompare(notices, "count", 1, 10000)
        const text = notices.signalArguments[0][1]
        verify(text.indexOf("cfm.json") >= 0, text)
        // The outlets follow the location on the next turn of the event loop.
        tryVerify(() => findChild(root, "errorView") !== null, 10000)
        tryVerify(() => findChild(root, "errorView").visible, 10000)
        compare(TestSupport.readFile("cfm.json"), "{ this is not json")
    }
}
