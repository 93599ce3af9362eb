import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The round green customer-service button in the corner of the account screens.
RoundButton {
    objectName: "kfButton"
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 24
    width: 56
    height: 56
    highlighted: true
    Material.accent: Material.Green
    icon.source: "qrc:/Pelora/assets/icons/message.svg"
    icon.color: "white"
    ToolTip.visible: hovered
    ToolTip.text: "在线客服"
    Accessible.name: "在线客服"
    Accessible.onPressAction: clicked()
}
