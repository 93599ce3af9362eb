import QtQuick
import QtQuick.Controls
import QtTest
import Pelora
import PeloraTest

// The nodes screen against the real core, which holds a profile of a live SOCKS5
// node (microsocks), a node that never answers, dead ones and a long spare group.
TestCase {
    id: testCase
    name: "Nodes"
    when: windowShown
    // Sizes the window the screens are shown in; the test case itself stays
    // invisible, so they are shown beside it, on the window's root item.
    width: 900
    height: 650

    readonly property int spareCount: 40

    Component {
        id: appWidget
        AppWidget {}
    }

    property var root: null
    property var page: null

    function initTestCase() {
        TestSupport.setSession(false, "")
        createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryVerify(() => AppRouter.location.startsWith("/tab/"), 60000)
        verify(NodePeers.loadProfile(spareCount))
    }

    function init() {
        CoreConfig.setStateFromMap({mode: "Rule"})
        TestSupport.setSession(true, "2999-01-01T00:00:00Z")
        AppRouter.go("/tab/proxys/")
        tryCompare(AppRouter, "location", "/tab/proxys/", 10000)
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        tryVerify(() => findChild(root, "proxysPage") !== null, 10000)
        page = findChild(root, "proxysPage")
        tryCompare(page.controller, "groupNames", ["节点选择", "备用"], 20000)
    }

    function cleanup() {
        NodePeers.restoreCore()
        page.controller.sortBy(0)
    }

    // Delegates appear when the list next lays out, so they are waited for.
    function item(name) {
        tryVerify(() => findChild(root, name) !== null, 10000, name)
        return findChild(root, name)
    }

    function overlay() {
        return findChild(page, "loadingOverlay") || findChild(Overlay.overlay, "loadingOverlay")
    }

    function listing() {
        return JSON.parse(NodePeers.proxies()).proxies
    }

    function rowNames(group) {
        const rows = page.controller.tabs[page.controller.groupNames.indexOf(group)]
        const names = []
        for (let i = 0; i < rows.rowCount(); ++i)
            names.push(rows.data(rows.index(i, 0), 257))
        return names
    }

    function showTab(group) {
        const tab = item("tab:" + group)
        mouseClick(tab)
        tryCompare(item("groupTabs"), "currentIndex", page.controller.groupNames.indexOf(group))
        return item("rows:" + group)
    }

    function test_tabsPerSelectorGroup_data() {
        return [
            {tag: "Rule", mode: "Rule", tabs: ["节点选择", "备用"]},
            {tag: "Global", mode: "Global", tabs: ["GLOBAL", "节点选择", "备用"]},
        ]
    }
    function test_tabsPerSelectorGroup(data) {
        CoreConfig.setStateFromMap({mode: data.mode})
        page.controller.load()
        tryCompare(page.controller, "groupNames", data.tabs, 10000)
        for (const group of data.tabs) {
            const tab = item("tab:" + group)
            compare(tab.text, group)
            compare(tab.Accessible.name, group)
        }
        compare(item("groupTabs").count, data.tabs.length)
        compare(item("proxysError").visible, false)
        compare(item("appBarTitle").text, "")
    }

    // Rows carry the member's name, kind and the suffix of its latest delay:
    // nothing untested, "..." failed, the milliseconds measured.
    function test_rowsShowNameKindAndDelay() {
        const list = showTab("节点选择")
        compare(rowNames("节点选择"), ["自动选择", "活节点", "慢节点", "死节点", "DIRECT"])
        const auto = item("row:自动选择")
        compare(auto.subTitle, "URLTest [" + listing()["自动选择"].now + "]")
        compare(item("row:DIRECT").subTitle, "")
        compare(item("row:DIRECT").suffix, "")
        compare(item("row:活节点").subTitle, "Socks5")
        compare(item("row:活节点").Accessible.name, "活节点")

        mouseClick(item("testDelayButton"))
        tryVerify(() => !page.controller.testing, 30000)
        const nodes = listing()
        const live = nodes["活节点"].history
        verify(live[live.length - 1].delay > 0)
        tryCompare(item("row:活节点"), "suffix", String(live[live.length - 1].delay))
        compare(item("row:死节点").suffix, "...")
        compare(item("row:DIRECT").suffix, "")
    }

    function test_tapSelectsTheMemberInTheCore() {
        showTab("节点选择")
        for (const name of ["死节点", "活节点"]) {
            mouseClick(item("row:" + name))
            tryVerify(() => listing()["节点选择"].now === name, 10000)
            tryCompare(item("row:" + name), "highlighted", true)
            for (const other of ["自动选择", "活节点", "慢节点", "死节点", "DIRECT"])
                if (other !== name)
                    compare(item("row:" + other).highlighted, false, other)
        }
        item("row:活节点").Accessible.pressAction()
        tryVerify(() => listing()["节点选择"].now === "活节点", 10000)
    }

    function test_sortSheetOrdersEveryTab() {
        mouseClick(item("sortButton"))
        const sheet = findChild(page, "choiceSheet") || findChild(Overlay.overlay, "choiceSheet")
        tryCompare(sheet, "opened", true, 10000)
        for (const label of ["默认", "名称", "延迟"])
            compare(findChild(sheet.contentItem, "sort_" + label).Accessible.name, label)
        compare(findChild(sheet.contentItem, "sort_默认").checked, true)
        mouseClick(findChild(sheet.contentItem, "sort_名称"))
        tryCompare(sheet, "visible", false, 10000)
        compare(page.controller.sortType, 1)
        compare(rowNames("节点选择"), ["DIRECT", "慢节点", "死节点", "活节点", "自动选择"])
        const spares = rowNames("备用")
        compare(spares, spares.slice().sort())
        compare(spares[0], "备用 00")

        mouseClick(item("sortButton"))
        tryCompare(sheet, "opened", true, 10000)
        compare(findChild(sheet.contentItem, "sort_名称").checked, true)
        compare(findChild(sheet.contentItem, "sort_默认").checked, false)
        findChild(sheet.contentItem, "sort_延迟").Accessible.pressAction()
        tryCompare(sheet, "visible", false, 10000)
        compare(page.controller.sortType, 2)
    }

    // The overlay covers the window while the test runs (the silent node holds
    // it for the whole limit), so a tap on a row does nothing; it goes after.
    function test_delayTestShowsTheOverlayUntilItEnds() {
        showTab("节点选择")
        const before = listing()["节点选择"].now
        const target = before === "死节点" ? "活节点" : "死节点"
        mouseClick(item("testDelayButton"))
        tryVerify(() => overlay() && overlay().visible, 5000)
        mouseClick(item("row:" + target))
        wait(300)
        compare(listing()["节点选择"].now, before)
        tryVerify(() => !overlay().visible, 30000)
        compare(listing()["节点选择"].now, before)
        const silent = listing()["慢节点"].history
        compare(silent[silent.length - 1].delay, 0)
    }

    function test_overlayGoesWhenTheCoreStopsMidTest() {
        const held = NodePeers.heldBySilentNode()
        mouseClick(item("testDelayButton"))
        tryVerify(() => overlay() && overlay().visible, 5000)
        // The core is testing: the silent node holds its connection.
        tryVerify(() => NodePeers.heldBySilentNode() > held, 10000)
        NodePeers.cutCore()
        tryVerify(() => !overlay().visible, 30000)
        NodePeers.restoreCore()
        compare(page.controller.groupNames, ["节点选择", "备用"])
    }

    function test_testButtonHidesWhileScrollingDown() {
        const list = showTab("备用")
        const button = item("testDelayButton")
        compare(button.visible, true)
        compare(button.Accessible.name, "测延迟")
        verify(list.contentHeight > list.height)
        mouseDrag(list, list.width / 2, list.height * 0.8, 0, -list.height / 2)
        tryCompare(button, "visible", false)
        mouseDrag(list, list.width / 2, list.height * 0.2, 0, list.height / 2)
        tryCompare(button, "visible", true)
    }

    function test_withoutGroupsTheTitleAndErrorShow() {
        verify(NodePeers.loadProfileWithoutGroups())
        page.controller.load()
        tryCompare(page.controller, "groupNames", [], 10000)
        compare(item("appBarTitle").text, "节点")
        compare(item("proxysError").visible, true)
        compare(item("proxysError").text, "节点获取异常，请退出账号后重新登录")
        mouseClick(item("testDelayButton"))
        compare(page.controller.testing, false)
        compare(overlay().visible, false)
        verify(NodePeers.loadProfile(spareCount))
        page.controller.load()
        tryCompare(page.controller, "groupNames", ["节点选择", "备用"], 10000)
    }
}
