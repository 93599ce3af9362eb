import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The home screen: the one-click button, the TUN switch and the customer-service
// button. The logic is HomeController's; this file only lays out.
Item {
    id: page
    objectName: "homePage"

    readonly property HomeController controller: HomeModule.homeController(page)

    SysAppBar {
        id: appBar
        width: parent.width
        title: AppInfo.appName
    }

    ColumnLayout {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: appBar.height / 2
        spacing: 24

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 160
            implicitHeight: 120

            HomeButton {
                objectName: "onButton"
                anchors.fill: parent
                visible: !controller.loading && !controller.open
                label: "一键加速"
                iconName: "flight_takeoff"
                onActivated: controller.click()
            }
            HomeButton {
                objectName: "offButton"
                anchors.fill: parent
                visible: !controller.loading && controller.open
                filled: true
                label: "关闭"
                iconName: "flight_land"
                onActivated: controller.click()
            }
            Frame {
                objectName: "loadingButton"
                anchors.fill: parent
                visible: controller.loading
                Accessible.name: "加载中"
                BusyIndicator {
                    anchors.centerIn: parent
                    running: parent.visible
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Label {
                text: "Tun模式:"
            }
            Switch {
                objectName: "tunSwitch"
                checked: controller.tunIf
                Accessible.name: "Tun模式"
                onToggled: {
                    controller.changeTun(checked)
                    checked = Qt.binding(() => controller.tunIf)
                }
            }
        }
    }

    RoundButton {
        objectName: "kfButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        width: 56
        height: 56
        highlighted: true
        Material.accent: Material.Green
        icon.source: "qrc:/Pelora/assets/icons/message.svg"
        icon.color: "white"
        ToolTip.visible: hovered
        ToolTip.text: "在线客服"
        Accessible.name: "在线客服"
        Accessible.onPressAction: clicked()
        onClicked: controller.launchKf()
    }
}
