import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The registration screen: four fields, "注册" and "返回登录". Empty required
// fields are marked here; the controller's checks then tell the user and send
// nothing. Enter moves to the next field and registers from the last.
Item {
    id: page
    objectName: "regPage"

    readonly property AccountController controller: UserModule.accountController(page)

    function submit() {
        if (controller.busy)
            return
        email.marked = email.text.length === 0
        password.marked = password.text.length === 0
        repeatPassword.marked = repeatPassword.text.length === 0
        controller.reg(email.text, password.text, repeatPassword.text, code.text)
    }

    SysAppBar {
        id: appBar
        width: parent.width
        title: "注册新用户"
    }

    Flickable {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: Math.max(height, form.implicitHeight + 48)
        clip: true

        ColumnLayout {
            id: form
            anchors.centerIn: parent
            width: Math.min(320, parent.width - 48)
            spacing: 16

            FormField {
                id: email
                objectName: "emailField"
                Layout.fillWidth: true
                label: "邮箱"
                inputMethodHints: Qt.ImhEmailCharactersOnly
                onAccepted: password.forceActiveFocus()
            }
            FormField {
                id: password
                objectName: "passwordField"
                Layout.fillWidth: true
                label: "密码"
                secret: true
                onAccepted: repeatPassword.forceActiveFocus()
            }
            FormField {
                id: repeatPassword
                objectName: "repeatPasswordField"
                Layout.fillWidth: true
                label: "确认密码"
                secret: true
                onAccepted: code.forceActiveFocus()
            }
            FormField {
                id: code
                objectName: "codeField"
                Layout.fillWidth: true
                label: "邀请码(可空)"
                onAccepted: page.submit()
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 16

                Button {
                    objectName: "regButton"
                    text: "注册"
                    highlighted: true
                    enabled: !controller.busy
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: page.submit()
                }
                Button {
                    objectName: "backToLoginButton"
                    text: "返回登录"
                    enabled: !controller.busy
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.redirect("login")
                }
            }
            BusyIndicator {
                objectName: "formBusy"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 40
                // Keeps its place while idle, so the form does not jump.
                running: controller.busy
                ToolTip.text: "请稍候"
                Accessible.name: ToolTip.text
            }
        }
    }

    KfButton {
        onClicked: controller.launchKf()
    }

    Component.onCompleted: email.forceActiveFocus()
}
