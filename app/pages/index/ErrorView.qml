import QtQuick
import QtQuick.Controls.Material
import Pelora

// Shown inside the initialization screen when the start checks failed.
Item {
    objectName: "errorView"

    SysAppBar {
        id: appBar
        width: parent.width
        title: "Pelora加速器"
    }
    Label {
        objectName: "errorText"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: appBar.height / 2
        text: "初始化失败"
        font.pixelSize: 18
    }
}
