import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The login screen: email and password, "登录" and "注册". Opening it restores a
// saved session, which replaces it by the home screen. Enter moves to the next
// field and logs in from the last; while a login runs the buttons wait for it.
Item {
    id: page
    objectName: "loginPage"

    readonly property AccountController controller: UserModule.accountController(page)

    // Empty fields are marked, but the login is sent all the same: the service's
    // answer is what the user is told.
    function submit() {
        if (controller.busy)
            return
        email.marked = email.text.length === 0
        password.marked = password.text.length === 0
        controller.login(email.text, password.text)
    }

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
                onAccepted: page.submit()
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 16

                Button {
                    id: loginButton
                    objectName: "loginButton"
                    text: "登录"
                    highlighted: true
                    enabled: !controller.busy
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: page.submit()
                }
                Button {
                    objectName: "regButton"
                    text: "注册"
                    enabled: !controller.busy
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.redirect("reg")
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

    Component.onCompleted: {
        email.forceActiveFocus()
        controller.restoreSession()
    }
}
