import QtQuick
import QtTest
import Pelora
import PeloraTest

// The account guard on the real route table.
TestCase {
    id: testCase
    name: "Guard"
    when: windowShown

    SignalSpy {
        id: notices
        target: AppNotices
        signalName: "noticeShown"
    }

    function init() {
        notices.clear()
        AppRouter.go("/tab/settings/")
        tryCompare(AppRouter, "location", "/tab/settings/", 10000)
    }

    function test_loggedOutLandsOnLogin_data() {
        return [
            {tag: "home", location: "/tab/home/"},
            {tag: "home without slash", location: "/tab/home"},
            {tag: "proxies", location: "/tab/proxys/"},
            {tag: "user centre", location: "/tab/user/"},
            {tag: "cashier", location: "/tab/user/cashier"},
        ]
    }
    function test_loggedOutLandsOnLogin(data) {
        TestSupport.setSession(false, "")
        AppRouter.go(data.location)
        tryCompare(AppRouter, "location", "/tab/user/login", 10000)
        compare(AppRouter.stack.length, 1)
        compare(notices.count, 0)
    }

    function test_openRoutesWithoutSession_data() {
        return [
            {tag: "login", location: "/tab/user/login"},
            {tag: "reg", location: "/tab/user/reg"},
            {tag: "settings", location: "/tab/settings/"},
        ]
    }
    function test_openRoutesWithoutSession(data) {
        TestSupport.setSession(false, "")
        AppRouter.go(data.location)
        tryCompare(AppRouter, "location", data.location, 10000)
        wait(200)
        compare(AppRouter.location, data.location)
    }

    function test_expiredGoesToUserCentre_data() {
        return [
            {tag: "home", location: "/tab/home/"},
            {tag: "proxies", location: "/tab/proxys/"},
        ]
    }
    function test_expiredGoesToUserCentre(data) {
        TestSupport.setSession(true, "2001-01-01T00:00:00Z")
        AppRouter.go(data.location)
        tryCompare(AppRouter, "location", "/tab/user/", 10000)
        tryCompare(notices, "count", 1, 10000)
        compare(notices.signalArguments[0][1], "账号已过期,请购买套餐。")
    }

    function test_expiredUserCentreHasNoNotice() {
        TestSupport.setSession(true, "2001-01-01T00:00:00Z")
        AppRouter.go("/tab/user/")
        tryCompare(AppRouter, "location", "/tab/user/", 10000)
        wait(200)
        compare(notices.count, 0)
    }

    // Renewing is what an expired account needs: the cashier stays open to it.
    function test_expiredMayStillPay() {
        TestSupport.setSession(true, "2001-01-01T00:00:00Z")
        AppRouter.go("/tab/user/cashier")
        tryCompare(AppRouter, "location", "/tab/user/cashier", 10000)
        wait(200)
        compare(AppRouter.location, "/tab/user/cashier")
        for (let i = 0; i < notices.count; ++i)
            verify(notices.signalArguments[i][1] !== "账号已过期,请购买套餐。")
    }

    function test_validSessionIsAdmitted() {
        TestSupport.setSession(true, "2999-01-01T00:00:00Z")
        AppRouter.go("/tab/home/")
        tryCompare(AppRouter, "location", "/tab/home/", 10000)
        wait(200)
        compare(AppRouter.location, "/tab/home/")
        compare(notices.count, 0)
    }
}
