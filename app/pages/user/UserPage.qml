import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The user centre: the account, "退出" and "联系客服", and one card per package
// for sale. Opened with "reload" it reads the user data again.
Item {
    id: page
    objectName: "userPage"

    readonly property UserCentreController controller: UserModule.userCentreController(page)

    SysAppBar {
        id: appBar
        width: parent.width
        title: "会员中心"
    }

    ColumnLayout {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            Rectangle {
                objectName: "avatar"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 80
                implicitHeight: 80
                radius: 40
                color: Qt.lighter(page.Material.primary, 1.7)
                Accessible.role: Accessible.Graphic
                Accessible.name: "头像"

                Image {
                    anchors.centerIn: parent
                    width: 56
                    height: 56
                    sourceSize.width: 56
                    sourceSize.height: 56
                    source: "qrc:/Pelora/assets/icons/supervised_user_circle.svg"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Label {
                    objectName: "userNameText"
                    Layout.fillWidth: true
                    text: "用户名: " + controller.userName
                    wrapMode: Text.WrapAnywhere
                }
                Label {
                    objectName: "expireText"
                    Layout.fillWidth: true
                    text: "到期时间: " + controller.expireIn
                    wrapMode: Text.WrapAnywhere
                }
                Label {
                    objectName: "transferText"
                    Layout.fillWidth: true
                    text: "总流量: " + controller.transferEnable + "G"
                    wrapMode: Text.WrapAnywhere
                }
                Label {
                    objectName: "unusedTrafficText"
                    Layout.fillWidth: true
                    text: "剩余流量: " + controller.unusedTraffic
                    wrapMode: Text.WrapAnywhere
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 4

                Button {
                    objectName: "logoutButton"
                    Layout.fillWidth: true
                    text: "退出"
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.logout()
                }
                Button {
                    objectName: "kfButton"
                    Layout.fillWidth: true
                    text: "联系客服"
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: controller.openKf()
                }
            }
        }

        ListView {
            id: packageList
            objectName: "packageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 12
            model: controller.packages
            visible: count > 0
            ScrollBar.vertical: ScrollBar {}

            delegate: PackageCardView {
                required property int index
                required property var modelData

                objectName: "packageCard" + index
                width: packageList.width
                card: modelData
                selectedPayment: controller.selectedPayment
                paymentLabels: controller.paymentLabels
                onPaymentChosen: label => controller.choosePayment(index, label)
            }
        }

        BusyIndicator {
            objectName: "packagesBusy"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: true
            visible: controller.packagesLoading && packageList.count === 0
            running: visible
            ToolTip.text: "正在获取套餐"
            Accessible.name: ToolTip.text
        }
        Label {
            objectName: "noPackagesText"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: packageList.count === 0 && !controller.packagesLoading
            text: "请前往网站购买套餐"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Component.onCompleted: controller.open()
}
