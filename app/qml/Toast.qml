import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelora

// The transient notice: every text shown through Notices appears at the bottom of
// the window for four seconds, above dialogs and sheets; a newer notice replaces
// the one on screen.
Popup {
    id: toast
    objectName: "toast"

    property int noticeId: 0
    property string text: ""
    property string actionLabel: ""

    function present(id, text, actionLabel) {
        toast.noticeId = id
        toast.text = text
        toast.actionLabel = actionLabel
        hideTimer.restart()
        open()
    }

    parent: Overlay.overlay
    z: 1000
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    width: parent ? Math.min(parent.width - 32, row.implicitWidth + leftPadding + rightPadding) : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    padding: 12
    topPadding: 8
    bottomPadding: 8

    background: Rectangle {
        radius: 4
        color: "#323232"
    }

    Connections {
        target: AppNotices
        function onNoticeShown(id, text, actionLabel) {
            toast.present(id, text, actionLabel)
        }
    }

    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: toast.close()
    }

    contentItem: Row {
        id: row
        spacing: 8
        Accessible.role: Accessible.AlertMessage
        Accessible.name: toast.text

        Label {
            objectName: "toastText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, toast.parent ? toast.parent.width - 64
                            - (actionButton.visible ? actionButton.implicitWidth + row.spacing : 0) : implicitWidth)
            text: toast.text
            color: "white"
            wrapMode: Text.Wrap
        }
        Button {
            id: actionButton
            objectName: "toastAction"
            visible: toast.actionLabel.length > 0
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            text: toast.actionLabel
            Material.foreground: Material.color(Material.Blue, Material.Shade200)
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: {
                AppNotices.triggerAction(toast.noticeId)
                hideTimer.stop()
                toast.close()
            }
        }
    }
}
