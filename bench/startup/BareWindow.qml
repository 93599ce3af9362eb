import QtQuick
import QtQuick.Controls.Material

Item {
    Button {
        anchors.centerIn: parent
        text: "按钮"
        Accessible.name: text
        Accessible.onPressAction: clicked()
    }
}
