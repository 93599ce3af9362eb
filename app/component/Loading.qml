import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The loading overlay: while shown, a transparent layer over the whole window
// takes every pointer and key input, and a dark box in the middle turns an
// indeterminate spinner. Show it by setting `visible`. Notices stay above it.
Popup {
    id: loading
    objectName: "loadingOverlay"

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    z: 900
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    // Shown and hidden at once: input below is blocked exactly while it is visible.
    enter: Transition {}
    exit: Transition {}
    background: Item {}
    Overlay.modal: Item {}

    // A Popup is not an Item: its content carries what screen readers announce.
    contentItem: Item {
        Accessible.role: Accessible.Animation
        Accessible.name: "加载中"

        Rectangle {
            objectName: "loadingBox"
            anchors.centerIn: parent
            width: 88
            height: 88
            radius: 12
            color: "#cc000000"

            BusyIndicator {
                objectName: "loadingIndicator"
                anchors.centerIn: parent
                running: loading.visible
                Material.accent: "white"
            }
        }
    }
}
