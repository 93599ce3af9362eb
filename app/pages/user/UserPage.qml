import QtQuick
import QtQuick.Controls.Material
import Pelora

// Placeholder until this screen is built: its title bar only.
Item {
    objectName: "userPage"

    SysAppBar {
        width: parent.width
        title: "用户中心"
    }
}
