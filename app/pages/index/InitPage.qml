import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelora

// The first screen: runs the start checks and then gives way to "/tab". Its
// child outlet shows the error view after a failure.
Item {
    id: page
    objectName: "initPage"

    readonly property StartChecks checks: IndexModule.startChecks
    Connections {
        target: page.checks
        function onUpdatePromptOpenChanged() {
            page.showUpdatePrompt()
        }
    }

    // Made when first asked for: most starts never show it.
    property Dialog updatePrompt: null
    function showUpdatePrompt() {
        if (!checks.updatePromptOpen)
            return
        if (!updatePrompt)
            updatePrompt = updateDialogComponent.createObject(page)
        updatePrompt.open()
    }

    Loader {
        objectName: "initOutlet"
        anchors.fill: parent
        visible: !checks.loading
        source: AppRouter.outlets[IndexModule.startLocation] ?? ""
    }

    LoadingWidget {
        anchors.fill: parent
        visible: checks.loading
        title: AppInfo.appName
        progress: checks.progress
    }

    Component {
        id: updateDialogComponent
        Dialog {
            id: updateDialog
            objectName: "updateDialog"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(400, page.width - 40)
            modal: true
            title: "发现新版本"
            // Any closing other than the two buttons counts as "no choice"; after
            // a button's answer the prompt is no longer open and this is ignored.
            onClosed: checks.answerUpdatePrompt(StartChecks.Dismissed)

            Label {
                width: parent.width
                wrapMode: Text.WrapAnywhere
                text: "前往下载页面下载最新版本:" + checks.updateUrl
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "updateDecline"
                    text: "不更新"
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: {
                        checks.answerUpdatePrompt(StartChecks.Declined)
                        updateDialog.close()
                    }
                }
                Button {
                    objectName: "updateAccept"
                    text: "去更新"
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: {
                        checks.answerUpdatePrompt(StartChecks.Accepted)
                        updateDialog.close()
                    }
                }
            }
        }
    }

    Component.onCompleted: {
        showUpdatePrompt()
        checks.start()
    }
}
