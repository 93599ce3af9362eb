import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts

// One card of the home screen's button: an aeroplane icon over a label, plain or
// filled with the primary colour.
AbstractButton {
    id: button

    property string label: ""
    property string iconName: ""
    property bool filled: false

    signal activated()

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: activated()
    onClicked: activated()

    background: Rectangle {
        radius: 12
        color: button.filled ? button.Material.primary : button.Material.dialogColor
        border.width: button.filled ? 0 : 1
        border.color: button.filled ? "transparent" : "#d0d0d0"
        opacity: button.down ? 0.8 : 1
    }
    contentItem: ColumnLayout {
        spacing: 8
        Item {
            Layout.fillHeight: true
        }
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            sourceSize.width: 40
            sourceSize.height: 40
            source: "qrc:/Pelora/assets/icons/" + button.iconName + ".svg"
            color: button.filled ? "white" : button.Material.primary
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: button.label
            font.pixelSize: 18
            color: button.filled ? "white" : button.Material.foreground
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
