import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A modal bottom sheet of radio rows; a tap on a row or its radio button applies
// that choice and closes the sheet.
Drawer {
    id: sheet
    objectName: "choiceSheet"

    property var choices: []
    property string current: ""
    property var apply: null
    property string rowPrefix: ""

    function choose(name, choices, current, applyChoice) {
        sheet.rowPrefix = name
        sheet.choices = choices
        sheet.current = current
        sheet.apply = applyChoice
        open()
    }

    function pick(choice) {
        const applyChoice = sheet.apply
        close()
        if (applyChoice)
            applyChoice(choice)
    }

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: column.implicitHeight + 16
    modal: true
    interactive: opened

    Column {
        id: column
        width: parent.width
        topPadding: 8

        Repeater {
            model: sheet.choices
            delegate: RadioDelegate {
                required property string modelData
                required property int index
                objectName: sheet.rowPrefix + "_" + modelData
                width: column.width
                text: modelData
                checked: modelData === sheet.current
                Accessible.name: modelData
                Accessible.onPressAction: clicked()
                onClicked: sheet.pick(modelData)
            }
        }
    }
}
