import QtQuick
import QtTest
import Pelora
import PeloraTest

// The account screens end to end against the real service and the real core:
// registration, login, the restore at a new start, the user centre with its
// packages, the whole purchase, and logout. The browser is the test: addresses
// handed to the URL opener are recorded, and the pay page is paid over HTTP.
TestCase {
    id: testCase
    name: "Account"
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

    property var root: null

    // The stores are set up by the start checks, as in the program.
    function initTestCase() {
        TestSupport.captureOpenedUrls()
        TestSupport.forgetSession()
        createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        AppRouter.go("/")
        tryVerify(() => AppRouter.location.startsWith("/tab/"), 60000)
    }

    function init() {
        TestSupport.forgetSession()
        AppRouter.go("/tab/user/login")
        tryCompare(AppRouter, "location", "/tab/user/login", 10000)
        // The router announces the new page from the event loop; a view made
        // before that would miss the next change.
        wait(50)
        root = createTemporaryObject(appWidget, testCase.parent, {width: 900, height: 650})
        waitForPage("loginPage")
        notices.clear()
    }

    function waitForPage(name) {
        tryVerify(() => findChild(root, name) !== null, 20000, name + " shown at " + AppRouter.location)
        return findChild(root, name)
    }

    function noticeTexts() {
        const texts = []
        for (let i = 0; i < notices.count; ++i)
            texts.push(notices.signalArguments[i][1])
        return texts
    }

    function typeInto(page, fieldName, text) {
        const field = findChild(page, fieldName)
        verify(field, fieldName)
        mouseClick(field)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const character of text)
            keyClick(character)
        compare(field.text, text)
    }

    function logIn(email, password) {
        const page = waitForPage("loginPage")
        typeInto(page, "emailField", email)
        typeInto(page, "passwordField", password)
        mouseClick(findChild(page, "loginButton"))
    }

    function savedUid() {
        return JSON.parse(TestSupport.readFile("user.dat")).uid
    }

    function logInAsDemo() {
        logIn("demo@pelora.local", "pelora123")
        tryCompare(AppRouter, "location", "/tab/home/", 30000)
        waitForPage("homePage")
        tryVerify(() => TestSupport.fileExists("profiles/" + savedUid() + ".yaml"), 60000)
    }

    function openUserCentre() {
        AppRouter.go("/tab/user/")
        tryCompare(AppRouter, "location", "/tab/user/", 10000)
        const page = waitForPage("userPage")
        tryCompare(findChild(page, "packageList"), "count", 3, 20000)
        return page
    }

    // The list counts its packages before it lays out their cards.
    function waitForCard(page, cardIndex) {
        tryVerify(() => findChild(page, "packageCard" + cardIndex) !== null, 10000)
        return findChild(page, "packageCard" + cardIndex)
    }

    function choosePayment(page, cardIndex, optionIndex) {
        const card = waitForCard(page, cardIndex)
        const menu = findChild(card, "paymentMenu")
        // A click that lands while the list still lays out its cards can miss:
        // click again until the menu shows.
        tryVerify(() => {
            if (!menu.popup.visible)
                mouseClick(menu)
            return menu.popup.visible
        }, 20000)
        tryVerify(() => menu.popup.opened, 20000)
        const option = findChild(menu.popup.contentItem, "paymentOption" + optionIndex)
        verify(option)
        mouseClick(option)
    }

    function test_loginReachesHomeWithTheProfile() {
        const password = findChild(root, "passwordField")
        compare(password.echoMode, TextInput.Password)
        compare(password.passwordCharacter, "•")

        logInAsDemo()
        const saved = JSON.parse(TestSupport.readFile("user.dat"))
        compare(Object.keys(saved), ["token", "uid", "sublink", "expire_in"])
        verify(saved.uid > 0)
        verify(saved.sublink.indexOf("/vortan/") > 0, saved.sublink)
        const profile = "profiles/" + saved.uid + ".yaml"
        verify(TestSupport.fileSize(profile) > 0)
        tryVerify(() => TestSupport.readFile("cfm.json").indexOf(
                      '"selected-file": "' + saved.uid + '.yaml"') >= 0, 20000)
        compare(noticeTexts(), [])

        // The one-click button works with the downloaded profile.
        mouseClick(findChild(root, "onButton"))
        tryVerify(() => AppConfig.systemProxy, 30000)
        mouseClick(findChild(root, "offButton"))
        tryVerify(() => !AppConfig.systemProxy, 30000)
    }

    function test_rejectedLoginStays_data() {
        return [
            {tag: "wrong password", email: "demo@pelora.local", password: "wrong-password"},
            {tag: "empty fields are sent", email: "", password: ""},
        ]
    }
    function test_rejectedLoginStays(data) {
        logIn(data.email, data.password)
        tryCompare(notices, "count", 2, 20000)
        compare(noticeTexts(), ["登录失败", "登录失败"])
        compare(AppRouter.location, "/tab/user/login")
        verify(!TestSupport.fileExists("user.dat"))
    }

    function test_newStartRestoresTheSession() {
        logInAsDemo()
        const uid = savedUid()
        AppRouter.go("/tab/settings/")
        tryCompare(AppRouter, "location", "/tab/settings/", 10000)
        // A new start: the values are gone, the profiles directory deleted, user.dat kept.
        TestSupport.restartSession()
        verify(!TestSupport.fileExists("profiles"))
        notices.clear()
        AppRouter.go("/tab/home")
        tryCompare(AppRouter, "location", "/tab/home/", 30000)
        waitForPage("homePage")
        tryVerify(() => TestSupport.fileExists("profiles/" + uid + ".yaml"), 60000)
        compare(savedUid(), uid)
        compare(noticeTexts(), [])
    }

    function test_registrationChecksBeforeSending_data() {
        return [
            {tag: "empty email", email: "", password: "secret123", repeat: "secret123",
                notice: "邮箱不能为空"},
            {tag: "empty password", email: "a@pelora.local", password: "", repeat: "secret123",
                notice: "密码不能为空"},
            {tag: "empty repeat", email: "a@pelora.local", password: "secret123", repeat: "",
                notice: "密码不能为空"},
            {tag: "repeat differs", email: "a@pelora.local", password: "secret123",
                repeat: "secret124", notice: "两次输入的密码不一致"},
        ]
    }
    function test_registrationChecksBeforeSending(data) {
        mouseClick(findChild(root, "regButton"))
        tryCompare(AppRouter, "location", "/tab/user/reg", 10000)
        const page = waitForPage("regPage")
        if (data.email.length > 0)
            typeInto(page, "emailField", data.email)
        if (data.password.length > 0)
            typeInto(page, "passwordField", data.password)
        if (data.repeat.length > 0)
            typeInto(page, "repeatPasswordField", data.repeat)
        mouseClick(findChild(page, "regButton"))
        tryCompare(notices, "count", 1, 10000)
        compare(noticeTexts(), [data.notice])
        wait(200)
        compare(AppRouter.location, "/tab/user/reg")
    }

    function typeKeys(text) {
        for (const character of text)
            keyClick(character)
    }

    // The whole login by keyboard: the email field has the focus on opening,
    // Enter moves on and logs in from the last field; the labels stay over the
    // filled fields.
    function test_loginByKeyboard() {
        const page = waitForPage("loginPage")
        const email = findChild(page, "emailField")
        const password = findChild(page, "passwordField")
        tryVerify(() => email.activeFocus, 10000)
        typeKeys("demo@pelora.local")
        keyClick(Qt.Key_Return)
        verify(password.activeFocus)
        typeKeys("pelora123")
        compare(findChild(email, "fieldLabel").text, "邮箱")
        compare(findChild(password, "fieldLabel").text, "密码")
        verify(findChild(password, "fieldLabel").visible)
        keyClick(Qt.Key_Return)
        tryCompare(AppRouter, "location", "/tab/home/", 30000)
    }

    function test_registrationByKeyboard() {
        AppRouter.go("/tab/user/reg")
        const page = waitForPage("regPage")
        const names = ["emailField", "passwordField", "repeatPasswordField", "codeField"]
        const texts = ["keys@pelora.local", "secret123", "secret123", "KEYS"]
        const labels = ["邮箱", "密码", "确认密码", "邀请码(可空)"]
        for (let i = 0; i < names.length; ++i) {
            const field = findChild(page, names[i])
            tryVerify(() => field.activeFocus, 10000, names[i] + " has the focus")
            typeKeys(texts[i])
            compare(field.text, texts[i])
            compare(findChild(field, "fieldLabel").text, labels[i])
            keyClick(Qt.Key_Return)
        }
        tryCompare(AppRouter, "location", "/tab/user/login", 20000)
        compare(noticeTexts(), ["注册成功"])
    }

    // Empty required fields are marked at the field; the notices stay as they were.
    function test_emptyFieldsAreMarked_data() {
        return [
            {tag: "login", page: "loginPage", location: "/tab/user/login", button: "loginButton",
                marked: ["emailField", "passwordField"], unmarked: []},
            {tag: "registration", page: "regPage", location: "/tab/user/reg", button: "regButton",
                marked: ["emailField", "passwordField", "repeatPasswordField"], unmarked: ["codeField"]},
        ]
    }
    function test_emptyFieldsAreMarked(data) {
        AppRouter.go(data.location)
        const page = waitForPage(data.page)
        mouseClick(findChild(page, data.button))
        tryVerify(() => notices.count > 0, 20000)
        for (const name of data.marked) {
            const field = findChild(page, name)
            verify(field.marked, name)
            verify(findChild(field, "fieldLabel").text.indexOf("不能为空") > 0, name)
        }
        for (const name of data.unmarked)
            verify(!findChild(page, name).marked, name)
        if (data.page === "regPage")
            compare(noticeTexts(), ["邮箱不能为空"])
        // Typing clears the mark.
        typeInto(page, "emailField", "a@pelora.local")
        verify(!findChild(page, "emailField").marked)
    }

    // While the service does not answer, the buttons wait and show it: a second
    // press, by mouse or Enter, sends nothing.
    function test_secondPressWhileWaitingSendsNothing_data() {
        return [
            {tag: "login", location: "/tab/user/login", page: "loginPage", button: "loginButton",
                other: "regButton", fields: {emailField: "demo@pelora.local", passwordField: "pelora123"},
                last: "passwordField"},
            {tag: "registration", location: "/tab/user/reg", page: "regPage", button: "regButton",
                other: "backToLoginButton", fields: {emailField: "twice@pelora.local",
                    passwordField: "secret123", repeatPasswordField: "secret123"},
                last: "codeField"},
        ]
    }
    function test_secondPressWhileWaitingSendsNothing(data) {
        AppRouter.go(data.location)
        const page = waitForPage(data.page)
        for (const name in data.fields)
            typeInto(page, name, data.fields[name])
        TestSupport.stallAccountService()
        const button = findChild(page, data.button)
        const busy = findChild(page, "formBusy")
        verify(!busy.running)
        mouseClick(button)
        tryVerify(() => TestSupport.stalledAccountRequests() === 1, 10000)
        verify(!button.enabled)
        verify(!findChild(page, data.other).enabled)
        verify(busy.running)
        mouseClick(button)
        mouseClick(findChild(page, data.last))
        keyClick(Qt.Key_Return)
        wait(300)
        compare(TestSupport.stalledAccountRequests(), 1)
        TestSupport.resumeAccountService()
        tryVerify(() => button.enabled, 30000)
        verify(!busy.running)
        compare(AppRouter.location, data.location)
    }

    // Without a browser "跳转支付" stays, and a notice offers the address to copy.
    function test_payWithoutBrowserKeepsThePayButton() {
        logInAsDemo()
        const centre = openUserCentre()
        choosePayment(centre, 0, 0)
        tryCompare(AppRouter, "location", "/tab/user/cashier", 10000)
        const cashier = waitForPage("cashierPage")
        const payButton = findChild(cashier, "payButton")
        tryVerify(() => payButton.enabled, 20000)
        notices.clear()
        TestSupport.removeBrowser()
        mouseClick(payButton)
        TestSupport.captureOpenedUrls()
        verify(payButton.visible)
        verify(!findChild(cashier, "paidButton").visible)
        compare(notices.count, 1)
        const text = notices.signalArguments[0][1]
        const address = text.substring(text.indexOf("http"))
        verify(text.startsWith("无法打开浏览器") && address.indexOf("/pay/") > 0, text)
        compare(notices.signalArguments[0][2], "复制")
        AppNotices.triggerAction(notices.signalArguments[0][0])
        compare(TestSupport.clipboardText(), address)

        // With a browser again, the same button opens that address.
        mouseClick(payButton)
        compare(TestSupport.openedUrls()[TestSupport.openedUrls().length - 1], address)
        tryVerify(() => findChild(cashier, "paidButton").visible, 10000)
    }

    function test_registrationThenLogin_data() {
        return [
            {tag: "without invitation code", email: "plain@pelora.local", code: ""},
            {tag: "with invitation code", email: "invited@pelora.local", code: "FRIEND2026"},
        ]
    }
    function test_registrationThenLogin(data) {
        AppRouter.go("/tab/user/reg")
        let page = waitForPage("regPage")
        compare(findChild(page, "appBarTitle").text, "注册新用户")
        typeInto(page, "emailField", data.email)
        typeInto(page, "passwordField", "secret123")
        typeInto(page, "repeatPasswordField", "secret123")
        if (data.code.length > 0)
            typeInto(page, "codeField", data.code)
        mouseClick(findChild(page, "regButton"))
        tryCompare(AppRouter, "location", "/tab/user/login", 20000)
        compare(noticeTexts(), ["注册成功"])

        // A new account has neither time nor traffic: it lands in the user centre.
        notices.clear()
        logIn(data.email, "secret123")
        tryCompare(AppRouter, "location", "/tab/user/", 30000)
        page = waitForPage("userPage")
        compare(findChild(page, "userNameText").text, "用户名: " + data.email.split("@")[0])
        compare(noticeTexts(), ["账号已过期,请购买套餐。"])
    }

    function test_registrationOfAnExistingEmailShowsTheServiceMessage() {
        AppRouter.go("/tab/user/reg")
        const page = waitForPage("regPage")
        typeInto(page, "emailField", "demo@pelora.local")
        typeInto(page, "passwordField", "secret123")
        typeInto(page, "repeatPasswordField", "secret123")
        mouseClick(findChild(page, "regButton"))
        tryCompare(notices, "count", 1, 20000)
        compare(noticeTexts(), ["该邮箱已被注册"])
        compare(AppRouter.location, "/tab/user/reg")
        mouseClick(findChild(page, "backToLoginButton"))
        tryCompare(AppRouter, "location", "/tab/user/login", 10000)
    }

    function test_expiredAccountLandsInTheUserCentre() {
        logIn("guest@pelora.local", "guest12345")
        tryCompare(AppRouter, "location", "/tab/user/", 30000)
        const page = waitForPage("userPage")
        compare(noticeTexts(), ["账号已过期,请购买套餐。"])
        compare(findChild(page, "userNameText").text, "用户名: guest")
    }

    function test_userCentreShowsTheAccountAndThePackages() {
        logInAsDemo()
        const page = openUserCentre()
        compare(findChild(page, "appBarTitle").text, "会员中心")
        compare(findChild(page, "userNameText").text, "用户名: demo")
        verify(/^到期时间: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(
                   findChild(page, "expireText").text), findChild(page, "expireText").text)
        compare(findChild(page, "transferText").text, "总流量: 100G")
        compare(findChild(page, "unusedTrafficText").text, "剩余流量: 93.50GB")
        verify(!findChild(page, "noPackagesText").visible)

        const expected = [
            ["入门月付", "时长: 30天", "单月流量: 50Gb", "描述:  全部线路可用 最多2台设备 不含专线", "￥15.00元"],
            ["标准月付", "时长: 30天", "单月流量: 200Gb", "描述:  全部线路可用 最多5台设备 优先客服", "￥30元"],
            ["畅享年付", "时长: 365天", "单月流量: 300Gb", "描述:  全部线路可用 不限设备 含专线 优先客服",
             "￥268.80元"],
        ]
        for (let i = 0; i < expected.length; ++i) {
            const card = waitForCard(page, i)
            const shown = ["packageName", "packageDuration", "packageTraffic", "packageDescription",
                           "packagePrice"].map(name => findChild(card, name).text)
            compare(shown, expected[i])
            const menu = findChild(card, "paymentMenu")
            compare(menu.displayText, "立即购买")
            compare(menu.model, ["支付宝", "微信支付"])
        }
    }

    function test_choosingAPaymentMethodOpensTheCashier_data() {
        return [
            {tag: "微信支付 on the second card", card: 1, option: 1,
                arguments: [2, "标准月付", "30天", "200Gb", " 全部线路可用 最多5台设备 优先客服", "30", "wxpay"],
                method: "支付方式: 微信支付"},
            {tag: "支付宝 on the third card", card: 2, option: 0,
                arguments: [3, "畅享年付", "365天", "300Gb", " 全部线路可用 不限设备 含专线 优先客服", "268.80",
                    "alipay"],
                method: "支付方式: 支付宝"},
        ]
    }
    function test_choosingAPaymentMethodOpensTheCashier(data) {
        logInAsDemo()
        const page = openUserCentre()
        choosePayment(page, data.card, data.option)
        tryCompare(AppRouter, "location", "/tab/user/cashier", 10000)
        compare(AppRouter.arguments, data.arguments)
        const cashier = waitForPage("cashierPage")
        compare(findChild(cashier, "packageNameText").text, "套餐名称: " + data.arguments[1])
        compare(findChild(cashier, "durationText").text, "时  长: " + data.arguments[2])
        compare(findChild(cashier, "priceText").text, "金  额: RMB " + data.arguments[5] + "元")
        compare(findChild(cashier, "dataText").text, "单月流量: " + data.arguments[3])
        compare(findChild(cashier, "payMethodText").text, data.method)
        tryVerify(() => findChild(cashier, "payButton").enabled, 20000)
        verify(/^订 单 号: [0-9a-f]+$/.test(findChild(cashier, "orderNoText").text))

        // Back to the user centre as it was; the choice is forgotten with the page.
        mouseClick(findChild(cashier, "backButton"))
        tryCompare(AppRouter, "location", "/tab/user/", 10000)
        compare(AppRouter.arguments, undefined)
        const centre = waitForPage("userPage")
        tryCompare(findChild(centre, "packageList"), "count", 3, 20000)
        compare(findChild(findChild(centre, "packageCard0"), "paymentMenu").displayText, "立即购买")
    }

    function test_wholePurchase() {
        logInAsDemo()
        let page = openUserCentre()
        const expiryBefore = findChild(page, "expireText").text
        const totalBefore = parseInt(findChild(page, "transferText").text.replace("总流量: ", ""))
        choosePayment(page, 0, 0)
        const cashier = waitForPage("cashierPage")
        const payButton = findChild(cashier, "payButton")
        verify(payButton.visible)
        tryVerify(() => payButton.enabled, 20000)
        const orderNo = findChild(cashier, "orderNoText").text.replace("订 单 号: ", "")

        mouseClick(payButton)
        const opened = TestSupport.openedUrls()
        verify(opened.length > 0)
        const payUrl = opened[opened.length - 1]
        compare(payUrl.substring(payUrl.lastIndexOf("/pay/")), "/pay/" + orderNo)
        verify(!payButton.visible)
        const paidButton = findChild(cashier, "paidButton")
        verify(paidButton.visible)
        compare(paidButton.text, "支付完成")

        // Not paid yet: the cashier stays and says so.
        mouseClick(paidButton)
        tryCompare(notices, "count", 1, 20000)
        compare(noticeTexts(), ["未支付成功,请支付成功后查询"])
        compare(AppRouter.location, "/tab/user/cashier")

        // The browser: the pay page, then its "确认支付" form.
        verify(TestSupport.httpGet(payUrl).indexOf("确认支付") >= 0)
        compare(TestSupport.httpPostForm(payUrl), 200)

        notices.clear()
        mouseClick(paidButton)
        tryCompare(AppRouter, "location", "/tab/user/", 20000)
        compare(noticeTexts(), ["支付成功"])
        compare(AppRouter.arguments, "reload")
        page = waitForPage("userPage")
        tryVerify(() => findChild(page, "expireText").text !== expiryBefore, 20000)
        // The first package adds 50 GB.
        compare(findChild(page, "transferText").text, "总流量: " + (totalBefore + 50) + "G")
    }

    // Leaving a screen before its answer arrives drops the answer: no crash and
    // no navigation from a page that is gone.
    function test_answersAfterLeavingAreDropped() {
        logInAsDemo()
        const page = openUserCentre()
        choosePayment(page, 1, 0)
        waitForPage("cashierPage")
        AppRouter.go("/tab/settings/")
        waitForPage("settingsPage")
        AppRouter.go("/tab/user/")
        waitForPage("userPage")
        AppRouter.go("/tab/settings/")
        waitForPage("settingsPage")
        // Long enough for the order and the package list to come back.
        wait(1500)
        compare(AppRouter.location, "/tab/settings/")
        compare(noticeTexts(), [])
    }

    function test_logoutEndsTheSession() {
        logInAsDemo()
        const page = openUserCentre()
        mouseClick(findChild(page, "logoutButton"))
        tryCompare(AppRouter, "location", "/tab/user/login", 10000)
        waitForPage("loginPage")
        verify(!TestSupport.fileExists("user.dat"))
        AppRouter.go("/tab/home/")
        tryCompare(AppRouter, "location", "/tab/user/login", 10000)
    }

    function test_customerServicePages() {
        const before = TestSupport.openedUrls().length
        mouseClick(findChild(root, "kfButton"))
        let opened = TestSupport.openedUrls()
        compare(opened.length, before + 1)
        verify(opened[before].endsWith("/kf.html"), opened[before])
    }

    // Opens each screen in its state a user sees first; returns the page.
    function showScreen(name) {
        if (name === "loginPage")
            return waitForPage("loginPage")
        if (name === "regPage" || name === "settingsPage") {
            AppRouter.go(name === "regPage" ? "/tab/user/reg" : "/tab/settings/")
            return waitForPage(name)
        }
        logInAsDemo()
        if (name === "homePage")
            return waitForPage("homePage")
        const centre = openUserCentre()
        if (name === "userPage")
            return centre
        choosePayment(centre, 1, 1)
        const cashier = waitForPage("cashierPage")
        tryVerify(() => findChild(cashier, "payButton").enabled, 20000)
        return cashier
    }

    function test_accessibilityTreeNamesEveryControl_data() {
        return [
            {tag: "login", page: "loginPage",
                controls: ["field:邮箱", "field:密码", "button:登录", "button:注册", "button:在线客服"]},
            {tag: "registration", page: "regPage",
                controls: ["field:邮箱", "field:密码", "field:确认密码", "field:邀请码(可空)",
                    "button:注册", "button:返回登录", "button:在线客服"]},
            {tag: "user centre", page: "userPage",
                controls: ["button:退出", "button:联系客服", "combobox:立即购买"]},
            {tag: "cashier", page: "cashierPage", controls: ["button:返回", "button:跳转支付"]},
            {tag: "home", page: "homePage",
                controls: ["button:一键加速", "switch:Tun模式", "button:在线客服", "item:首页", "item:节点",
                    "item:用户中心", "item:设置"]},
            {tag: "settings", page: "settingsPage", controls: ["switch:允许局域网", "switch:IPv6"]},
        ]
    }
    function test_accessibilityTreeNamesEveryControl(data) {
        showScreen(data.page)
        const found = TestSupport.accessibleControls(root)
        for (const control of data.controls)
            verify(found.indexOf(control) >= 0, control + " in " + JSON.stringify(found))
        // Every control a screen reader meets has a name.
        for (const control of found)
            verify(!control.endsWith(":"), "unnamed control in " + JSON.stringify(found))
    }

    // Log in, choose a package and reach the pay page with nothing but
    // accessibility actions and the keyboard, as automation tools and
    // screen-reader users do. The order stays unpaid, so the demo account keeps
    // its seeded figures for the other cases.
    function test_loginAndPaymentThroughAccessibility() {
        verify(TestSupport.accessibleAction(root, "field:邮箱", "SetFocus"))
        for (const character of "demo@pelora.local")
            keyClick(character)
        verify(TestSupport.accessibleAction(root, "field:密码", "SetFocus"))
        for (const character of "pelora123")
            keyClick(character)
        verify(TestSupport.accessibleAction(root, "button:登录", "Press"))
        tryCompare(AppRouter, "location", "/tab/home/", 30000)

        AppRouter.go("/tab/user/")
        const centre = waitForPage("userPage")
        tryCompare(findChild(centre, "packageList"), "count", 3, 20000)
        verify(TestSupport.accessibleAction(root, "combobox:立即购买", "Press"))
        tryVerify(() => TestSupport.accessibleControls(root).indexOf("item:支付宝") >= 0, 5000)
        verify(TestSupport.accessibleAction(root, "item:支付宝", "Press"))
        tryCompare(AppRouter, "location", "/tab/user/cashier", 10000)
        const cashier = waitForPage("cashierPage")
        tryVerify(() => findChild(cashier, "payButton").enabled, 20000)
        const before = TestSupport.openedUrls().length
        verify(TestSupport.accessibleAction(root, "button:跳转支付", "Press"))
        const opened = TestSupport.openedUrls()
        compare(opened.length, before + 1)
        verify(opened[before].indexOf("/pay/") > 0, opened[before])
        notices.clear()
        verify(TestSupport.accessibleAction(root, "button:支付完成", "Press"))
        tryCompare(notices, "count", 1, 20000)
        compare(noticeTexts(), ["未支付成功,请支付成功后查询"])
        compare(AppRouter.location, "/tab/user/cashier")
    }

    // Every text and control of a screen lies inside the window at the program's
    // size and at its smallest; with PELORA_SHOTS_DIR set, a picture of each is kept.
    function test_screensFitTheWindow_data() {
        const rows = []
        for (const size of [[900, 650], [460, 600]])
            for (const page of ["loginPage", "regPage", "userPage", "cashierPage"])
                rows.push({tag: page + " " + size[0] + "x" + size[1], page: page, width: size[0],
                              height: size[1]})
        return rows
    }
    function test_screensFitTheWindow(data) {
        const view = root.Window.window
        const size = [view.width, view.height]
        view.width = root.width = data.width
        view.height = root.height = data.height
        const page = showScreen(data.page)
        if (data.page === "regPage") {
            typeInto(page, "emailField", "new@pelora.local")
            typeInto(page, "passwordField", "secret123")
            typeInto(page, "repeatPasswordField", "secret124")
            typeInto(page, "codeField", "FRIEND2026")
        }
        wait(300)
        const window = data.width + "x" + data.height
        // Beyond a clipping view a control is scrolled away, not cut; across it, it is cut.
        const visit = (item, clipper) => {
            if (!item.visible || item.width <= 0)
                return
            if (item.text !== undefined && item.objectName.length > 0) {
                const box = item.mapToItem(clipper, 0, 0)
                verify(box.x >= -0.5 && box.x + item.width <= clipper.width + 0.5,
                       item.objectName + " is cut at the sides in the " + window + " window")
                if (clipper === root)
                    verify(box.y >= -0.5 && box.y + item.height <= root.height + 0.5,
                           item.objectName + " is cut at the top or bottom in the " + window
                           + " window")
            }
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i], item.clip ? item : clipper)
        }
        visit(page, root)
        const path = TestSupport.shotPath(data.page + "-" + window + ".png")
        if (path.length > 0)
            grabImage(root.Window.contentItem).save(path)
        view.width = size[0]
        view.height = size[1]
    }
}
