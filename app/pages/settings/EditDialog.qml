import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelora

// The settings edit dialog: one text field, "取消" and "确认". Confirming an
// empty field keeps the dialog open and marks the field; otherwise it closes and
// applies the text. Enter confirms.
Dialog {
    id: dialog
    objectName: "editDialog"

    property var apply: null
    property alias text: field.text

    function edit(title, currentText, label, applyText) {
        dialog.title = title
        field.text = currentText
        field.label = label
        field.marked = false
        dialog.apply = applyText
        open()
        field.forceActiveFocus()
    }

    function confirm() {
        if (field.text.length === 0) {
            field.marked = true
            return
        }
        const applyText = dialog.apply
        const text = field.text
        dialog.close()
        if (applyText)
            applyText(text)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    FormField {
        id: field
        objectName: "editField"
        width: parent.width
        onAccepted: dialog.confirm()
    }

    footer: DialogButtonBox {
        Button {
            objectName: "editCancel"
            text: "取消"
            flat: true
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: dialog.close()
        }
        Button {
            objectName: "editConfirm"
            text: "确认"
            flat: true
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: dialog.confirm()
        }
    }
}
