import QtQuick
import QtQuick.Controls.Material

// A window-wide layer with a centred spinner that takes every input while shown.
Rectangle {
    id: overlay
    objectName: "loadingOverlay"
    anchors.fill: parent
    color: "#66000000"
    visible: false
    z: 1000

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }
    BusyIndicator {
        anchors.centerIn: parent
        running: overlay.visible
    }
}
