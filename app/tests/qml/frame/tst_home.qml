import QtQuick
import QtTest
import Pelora
import PeloraTest

// The home screen against the real stores: the system proxy really set and
// cleared (read back with gsettings from another process), the TUN switch, and
// a missing mixed port.
TestCase {
    id: testCase
    name: "Home"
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
        TestSupport.setSession(true, "2999-01-01T00:00:00Z")
        AppRouter.go("/tab/home/")
        tryCompare(AppRouter, "location", "/tab/home/", 10000)
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        tryVerify(() => findChild(root, "homePage") !== null, 10000)
        notices.clear()
    }

    function visibleButton() {
        for (const name of ["onButton", "offButton", "loadingButton"]) {
            const item = findChild(root, name)
            if (item && item.visible)
                return name
        }
        return ""
    }

    // The page asks its module for its controller: a new one for every page, a
    // child of that page, working on the module's stores.
    function test_pageGetsItsControllerFromTheModule() {
        const page = findChild(root, "homePage")
        const controller = page.controller
        verify(controller)
        compare(findChild(page, "homeController"), controller)
        compare(controller.tunIf, AppConfig.tunIf)
        compare(controller.open, AppConfig.systemProxy)
        const another = HomeModule.homeController(testCase)
        verify(another !== controller)
        compare(findChild(testCase, "homeController"), another)
    }

    function test_oneClickSetsAndClearsTheSystemProxy() {
        compare(AppConfig.tunIf, false)
        compare(visibleButton(), "onButton")
        const port = CoreConfig.mixedPort
        verify(port > 0)

        mouseClick(findChild(root, "onButton"))
        compare(visibleButton(), "loadingButton")
        tryVerify(() => visibleButton() === "offButton", 30000)
        compare(AppConfig.systemProxy, true)
        compare(TestSupport.gsettings("org.gnome.system.proxy", "mode"), "'manual'")
        compare(TestSupport.gsettings("org.gnome.system.proxy.socks", "host"), "'127.0.0.1'")
        compare(TestSupport.gsettings("org.gnome.system.proxy.socks", "port"), String(port))

        mouseClick(findChild(root, "offButton"))
        tryVerify(() => visibleButton() === "onButton", 30000)
        compare(AppConfig.systemProxy, false)
        compare(TestSupport.gsettings("org.gnome.system.proxy", "mode"), "'none'")
        compare(notices.count, 0)
    }

    function test_missingMixedPort() {
        const port = CoreConfig.mixedPort
        CoreConfig.setStateFromMap({mixedPort: 0})
        mouseClick(findChild(root, "onButton"))
        tryVerify(() => visibleButton() === "onButton", 30000)
        tryCompare(notices, "count", 1, 10000)
        compare(notices.signalArguments[0][1], "未设置代理端口")
        compare(AppConfig.systemProxy, false)
        CoreConfig.setStateFromMap({mixedPort: port})
    }

    function test_tunSwitch() {
        const tunSwitch = findChild(root, "tunSwitch")
        compare(tunSwitch.checked, false)
        mouseClick(tunSwitch)
        compare(AppConfig.tunIf, true)
        compare(tunSwitch.checked, true)
        compare(notices.count, 1)
        compare(notices.signalArguments[0][1], "请注意 tun 模式需要以管理员运行该软件，否则将无法启用代理")
        // The button now follows the core's TUN state.
        compare(visibleButton(), CoreConfig.tunEnable ? "offButton" : "onButton")

        mouseClick(tunSwitch)
        compare(AppConfig.tunIf, false)
        compare(notices.count, 1)
        tryVerify(() => TestSupport.readFile("cfm.json").indexOf('"tun-if": false') >= 0, 20000)
    }

    // The core takes the request and keeps TUN off: the button falls back and a
    // notice carries the core's reason.
    function test_tunThatStaysOffShowsWhy() {
        const tunSwitch = findChild(root, "tunSwitch")
        mouseClick(tunSwitch)
        compare(AppConfig.tunIf, true)
        notices.clear()
        compare(visibleButton(), "onButton")

        mouseClick(findChild(root, "onButton"))
        compare(visibleButton(), "loadingButton")
        tryVerify(() => visibleButton() === "onButton", 30000)
        tryCompare(notices, "count", 1, 10000)
        const reason = JSON.parse(TestSupport.coreConfigs())["tun-error"]
        verify(reason.length > 0)
        compare(notices.signalArguments[0][1], "Tun模式未能开启: " + reason)
        compare(CoreConfig.tunEnable, false)

        mouseClick(tunSwitch)
        compare(AppConfig.tunIf, false)
    }

    function test_kfButton() {
        const button = findChild(root, "kfButton")
        verify(button.visible)
        compare(button.Accessible.name, "在线客服")
    }
}
