import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelora

// The root view: the page of the current location ("/" and its child "/error" in
// the initialization screen, "/tab…" in the main view) under the transient notice.
Item {
    id: root
    objectName: "appWidget"

    Material.theme: Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue

    Rectangle {
        anchors.fill: parent
        color: root.Material.backgroundColor
    }

    // Pages are created from the event loop, never inside the navigation that
    // asked for them (which may run deep inside a start check or a guard).
    property url frameSource: ""

    function updateFrame() {
        const location = AppRouter.location
        if (location.startsWith("/tab"))
            frameSource = RouteTable.pageFor("/tab")
        else if (location === "/" || location === "/error")
            frameSource = RouteTable.pageFor("/")
        else
            frameSource = ""
    }

    Connections {
        target: AppRouter
        function onLocationChanged() {
            Qt.callLater(root.updateFrame)
        }
    }
    Component.onCompleted: updateFrame()

    Loader {
        id: frame
        objectName: "rootOutlet"
        anchors.fill: parent
        source: root.frameSource
    }

    Toast {}
}
