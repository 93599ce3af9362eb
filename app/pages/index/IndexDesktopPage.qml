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
        currentLocation: AppRouter.menuEntry
        onEntryChosen: location => AppRouter.go(location)
    }

    Loader {
        id: outlet
        objectName: "tabOutlet"
        anchors.left: drawer.right
        anchors.right: parent.right
        height: parent.height
        source: AppRouter.outlets[IndexModule.mainViewLocation] ?? ""
    }

    // Covers the window while a subscription link is being imported.
    Loading {
        objectName: "linkImportOverlay"
        visible: IndexModule.linkImport.busy
    }

    Component.onDestruction: drawer.traffic.dispose()
}
