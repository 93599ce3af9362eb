import QtQuick
import QtQuick.Controls.Material
import Pelora

// Placeholder until this screen is built: its title bar only.
Item {
    objectName: "regPage"

    SysAppBar {
        width: parent.width
        title: "注册"
    }
}
