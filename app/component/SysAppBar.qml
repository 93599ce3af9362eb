import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// The title bar of the screens: a title and optional actions, 56 high. A drag
// anywhere on it moves the window.
ToolBar {
    id: bar

    property string title: ""
    default property alias actions: actionRow.data

    implicitHeight: 56
    height: 56
    Material.background: Material.primary
    Material.foreground: "white"
    Accessible.role: Accessible.TitleBar
    Accessible.name: title

    DragHandler {
        target: null
        onActiveChanged: {
            const window = bar.Window.window
            if (active && window && typeof window.startDrag === "function")
                window.startDrag()
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 8

        Label {
            objectName: "appBarTitle"
            Layout.fillWidth: true
            text: bar.title
            font.pixelSize: 20
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
        }
    }
}
