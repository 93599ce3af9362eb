import QtQuick
import QtQuick.Controls.Material
import Pelora

// Placeholder until this screen is built: its title bar only.
Item {
    objectName: "proxysPage"

    SysAppBar {
        width: parent.width
        title: "节点"
    }
}
