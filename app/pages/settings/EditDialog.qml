import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The settings edit dialog: one text field, "取消" and "确认". Confirming an
// empty field keeps the dialog open; otherwise it closes and applies the text.
Dialog {
    id: dialog
    objectName: "editDialog"

    property var apply: null
    property alias text: field.text

    function edit(title, currentText, label, applyText) {
        dialog.title = title
        field.text = currentText
        field.placeholderText = label
        dialog.apply = applyText
        open()
        field.forceActiveFocus()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    TextField {
        id: field
        objectName: "editField"
        width: parent.width
        selectByMouse: true
        Accessible.name: dialog.title
        Accessible.description: placeholderText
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
            onClicked: {
                if (field.text.length === 0)
                    return
                const applyText = dialog.apply
                const text = field.text
                dialog.close()
                if (applyText)
                    applyText(text)
            }
        }
    }
}
