import QtQuick
import QtQuick.Controls.Material
import Pelora

// The loading view of the start checks: the program's title bar, a progress bar
// 60 % of the width and 10 high, and the text "正在初始化...".
Item {
    id: loading
    objectName: "loadingWidget"

    // Fraction received; values outside 0..1 are shown clamped.
    property real progress: 0
    property string title: ""

    SysAppBar {
        id: appBar
        width: parent.width
        title: loading.title
    }
    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: appBar.height / 2
        spacing: 16

        ProgressBar {
            objectName: "loadingProgress"
            width: loading.width * 0.6
            height: 10
            from: 0
            to: 1
            value: Math.max(0, Math.min(1, loading.progress))
            background: Rectangle {
                implicitHeight: 10
                color: Qt.lighter(Material.accentColor, 1.8)
                radius: 5
            }
            contentItem: Item {
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, loading.progress))
                    height: parent.height
                    radius: 5
                    color: Material.accentColor
                }
            }
            Accessible.name: "正在初始化..."
        }
        Label {
            objectName: "loadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "正在初始化..."
        }
    }
}
