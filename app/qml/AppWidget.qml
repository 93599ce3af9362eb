import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelora

// The root view: the router's root page under the transient notice.
Item {
    id: root
    objectName: "appWidget"

    Rectangle {
        anchors.fill: parent
        color: root.Material.backgroundColor
    }

    Loader {
        id: frame
        objectName: "rootOutlet"
        anchors.fill: parent
        source: AppRouter.rootPage
    }

    Toast {}
}
