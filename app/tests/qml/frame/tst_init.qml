import QtQuick
import QtTest
import Pelora
import PeloraTest

// The start checks without a GeoIP database: it is downloaded from the service
// with the progress shown, then the main view takes over.
TestCase {
    id: testCase
    name: "InitChecks"
    when: windowShown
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

    property bool sawLoadingView: false
    property real lastProgress: 0
    property int progressReports: 0

    // What the start checks showed on the way.
    Connections {
        id: watch
        target: IndexModule.startChecks
        function onLoadingChanged() {
            if (watch.target.loading)
                testCase.sawLoadingView = true
        }
        function onProgressChanged() {
            testCase.lastProgress = watch.target.progress
            testCase.progressReports += 1
        }
    }
    property var root: null

    function test_freshHomeReachesTheMainView() {
        TestSupport.removeFile("Country.mmdb")
        verify(!TestSupport.fileExists("Country.mmdb"))
        TestSupport.setSession(false, "")
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryCompare(AppRouter, "location", "/tab/user/login", 60000)

        // The loading view came and went, with progress reported on the way.
        verify(sawLoadingView)
        verify(progressReports >= 1)
        compare(lastProgress, 1)
        verify(TestSupport.fileSize("Country.mmdb") > 0)
        compare(notices.count, 0)
        // The main view asked for the home screen; the guard sent the guest to login.
        // The router lays out its outlets a turn after the location changes.
        tryVerify(() => findChild(root, "indexDesktopPage") !== null, 10000)
        tryVerify(() => findChild(root, "loginPage") !== null, 10000)
    }

    function test_loadingWidgetLayout() {
        const view = createTemporaryQmlObject(
            "import QtQuick; import Pelora; LoadingWidget { width: 900; height: 650; progress: 2; title: 'T' }",
            testCase)
        const bar = findChild(view, "loadingProgress")
        compare(bar.width, 540)
        compare(bar.height, 10)
        compare(bar.value, 1)
        view.progress = -1
        compare(bar.value, 0)
        compare(findChild(view, "loadingText").text, "正在初始化...")
    }
}
