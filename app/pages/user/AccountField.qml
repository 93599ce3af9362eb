import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A text field of the account forms: its label shows as the placeholder and is
// its accessible name; `secret` shows each character as "•".
TextField {
    id: field

    property string label: ""
    property bool secret: false

    implicitWidth: 300
    placeholderText: label
    echoMode: secret ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    selectByMouse: true
    Accessible.name: label
    // Switching to hidden input clears the accessible name; it is the label again.
    Component.onCompleted: Accessible.name = Qt.binding(() => label)
}
