import QtQuick
import QtTest
import Pelora
import PeloraTest

// The GeoIP download fails on a fresh home directory: the loading view gives way
// to the error view, with the download's failure as the notice.
TestCase {
    id: testCase
    name: "InitMmdbDown"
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

    function test_errorViewReplacesTheLoadingView() {
        verify(!TestSupport.fileExists("Country.mmdb"))
        const root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryCompare(AppRouter, "location", "/error", 60000)
        tryCompare(notices, "count", 1, 10000)
        const text = notices.signalArguments[0][1]
        verify(text.indexOf("Country.mmdb") >= 0, text)
        // The outlets follow the location on the next turn of the event loop.
        tryVerify(() => findChild(root, "errorView") !== null, 10000)
        const errorView = findChild(root, "errorView")
        tryVerify(() => errorView.visible, 10000)
        compare(findChild(root, "loadingWidget").visible, false)
        compare(IndexModule.startChecks.loading, false)
        verify(!TestSupport.fileExists("Country.mmdb"))
    }
}
