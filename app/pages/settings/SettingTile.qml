import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// One row of the settings list: a title, optional items beside it, and a value
// on one line cut with an ellipsis (or a trailing control).
ItemDelegate {
    id: tile

    property string title: ""
    property string value: ""
    property alias titleExtras: extras.data
    property alias trailing: trailingHolder.data

    // Every row 56 high, with or without a switch in it.
    implicitHeight: 56
    Accessible.name: title
    Accessible.description: value
    Accessible.onPressAction: clicked()

    contentItem: RowLayout {
        spacing: 8
        Label {
            text: tile.title
            Layout.alignment: Qt.AlignVCenter
        }
        Row {
            id: extras
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            objectName: tile.objectName + "Value"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            horizontalAlignment: Text.AlignRight
            text: tile.value
            elide: Text.ElideRight
            maximumLineCount: 1
            opacity: 0.7
        }
        Item {
            id: trailingHolder
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
