import QtQuick
import QtQuick.Controls.Material
import Pelora

// The main view: the side drawer and the page of the current "/tab" location.
Item {
    id: page
    objectName: "indexDesktopPage"

    AppDrawer {
        id: drawer
        height: parent.height
        windowWidth: page.width
        request: AppRequest
        onEntryChosen: index => AppRouter.go(MenuRoute.locationAt(index))
    }

    Loader {
        id: outlet
        objectName: "tabOutlet"
        anchors.left: drawer.right
        anchors.right: parent.right
        height: parent.height
        source: page.pageSource
    }

    // Created from the event loop, not inside the navigation that asked for it.
    property url pageSource: ""
    Connections {
        target: AppRouter
        function onLocationChanged() {
            Qt.callLater(page.updatePage)
        }
    }
    // Only the child locations have a page here: "/tab" itself is this page.
    function updatePage() {
        const location = AppRouter.location
        pageSource = location.startsWith("/tab/") ? RouteTable.pageFor(location) : ""
    }

    Component.onCompleted: {
        updatePage()
        for (let i = 0; i < MenuRoute.sideMenuList.length; ++i) {
            if ((AppRouter.location + "/").startsWith(MenuRoute.locationAt(i)))
                drawer.currentIndex = i
        }
        // Not while the root view is still creating this page; the page may be gone
        // by then, so the location is worked out now.
        if (AppRouter.location === "/tab") {
            const first = MenuRoute.locationAt(drawer.currentIndex)
            Qt.callLater(() => {
                if (AppRouter.location === "/tab")
                    AppRouter.go(first)
            })
        }
    }
    Component.onDestruction: drawer.traffic.dispose()
}
