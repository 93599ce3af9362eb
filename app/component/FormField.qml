import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A text field of the forms: its label stands above the input and stays there
// while typing; `secret` shows each character as "•". A field marked as missing
// turns red and says so until something is typed.
TextField {
    id: field

    property string label: ""
    property bool secret: false
    property bool marked: false
    readonly property string missingText: "不能为空"

    implicitWidth: 300
    topPadding: labelText.implicitHeight + 10
    echoMode: secret ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    selectByMouse: true
    Accessible.name: label
    Accessible.description: marked ? missingText : ""
    // Switching to hidden input clears the accessible name; it is the label again.
    Component.onCompleted: Accessible.name = Qt.binding(() => label)
    onTextChanged: if (text.length > 0) marked = false

    Label {
        id: labelText
        objectName: "fieldLabel"
        x: field.leftPadding
        y: 2
        text: !field.marked ? field.label
                            : field.label.length > 0 ? field.label + "  ·  " + field.missingText
                                                     : field.missingText
        font.pixelSize: 12
        color: field.marked ? field.Material.color(Material.Red)
                            : field.activeFocus ? field.Material.accentColor
                                                : field.Material.hintTextColor
    }

    background: Rectangle {
        y: field.height - height - field.bottomPadding / 2
        implicitWidth: 120
        height: field.activeFocus || field.hovered || field.marked ? 2 : 1
        color: field.marked ? field.Material.color(Material.Red)
                            : field.activeFocus ? field.Material.accentColor
                                                : field.hovered ? field.Material.primaryTextColor
                                                                : field.Material.hintTextColor
    }
}
