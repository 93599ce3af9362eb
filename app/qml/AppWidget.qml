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

    Loader {
        id: frame
        objectName: "rootOutlet"
        anchors.fill: parent
        source: {
            const location = AppRouter.location
            if (location.startsWith("/tab"))
                return RouteTable.pageFor("/tab")
            if (location === "/" || location === "/error")
                return RouteTable.pageFor("/")
            return ""
        }
    }

    Toast {}
}
