import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The login screen: email and password, "登录" and "注册". Opening it restores a
// saved session, which replaces it by the home screen.
Item {
    id: page
    objectName: "loginPage"

    readonly property AccountController controller: UserModule.accountController(page)

    SysAppBar {
        id: appBar
        width: parent.width
        title: "登录"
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
                onAccepted: loginButton.clicked()
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 16

                Button {
                    id: loginButton
                    objectName: "loginButton"
                    text: "登录"
                    highlighted: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.login(email.text, password.text)
                }
                Button {
                    objectName: "regButton"
                    text: "注册"
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.redirect("reg")
                }
            }
        }
    }

    KfButton {
        onClicked: controller.launchKf()
    }

    Component.onCompleted: controller.restoreSession()
}
