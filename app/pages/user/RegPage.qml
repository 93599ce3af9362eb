import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The registration screen: four fields, "注册" and "返回登录". The checks of the
// fields run in the controller before anything is sent.
Item {
    id: page
    objectName: "regPage"

    readonly property AccountController controller: UserModule.accountController(page)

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

            AccountField {
                id: email
                objectName: "emailField"
                Layout.fillWidth: true
                label: "邮箱"
                inputMethodHints: Qt.ImhEmailCharactersOnly
            }
            AccountField {
                id: password
                objectName: "passwordField"
                Layout.fillWidth: true
                label: "密码"
                secret: true
            }
            AccountField {
                id: repeatPassword
                objectName: "repeatPasswordField"
                Layout.fillWidth: true
                label: "确认密码"
                secret: true
            }
            AccountField {
                id: code
                objectName: "codeField"
                Layout.fillWidth: true
                label: "邀请码(可空)"
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 16

                Button {
                    objectName: "regButton"
                    text: "注册"
                    highlighted: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.reg(email.text, password.text, repeatPassword.text, code.text)
                }
                Button {
                    objectName: "backToLoginButton"
                    text: "返回登录"
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.redirect("login")
                }
            }
        }
    }

    KfButton {
        onClicked: controller.launchKf()
    }
}
