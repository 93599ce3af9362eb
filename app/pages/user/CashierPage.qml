import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The cashier: the order of the package chosen in the user centre, "跳转支付"
// to its pay page, then "支付完成" to ask whether it was paid. Until the service
// has created the order a spinner turns and "跳转支付" stays disabled; the back
// arrow stays usable, so a service that never answers traps nobody.
Item {
    id: page
    objectName: "cashierPage"

    readonly property CashierController controller: UserModule.cashierController(page)

    SysAppBar {
        id: appBar
        width: parent.width
        title: ""
    }
    ToolButton {
        objectName: "backButton"
        anchors.left: appBar.left
        anchors.leftMargin: 4
        anchors.verticalCenter: appBar.verticalCenter
        icon.source: "qrc:/Pelora/assets/icons/arrow_back.svg"
        icon.color: "white"
        ToolTip.visible: hovered
        ToolTip.text: "返回"
        Accessible.name: "返回"
        Accessible.onPressAction: clicked()
        onClicked: controller.back()
    }
    Label {
        objectName: "cashierTitle"
        anchors.centerIn: appBar
        text: "购买套餐"
        color: "white"
        font.pixelSize: 20
        Accessible.role: Accessible.TitleBar
        Accessible.name: text
    }

    Flickable {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: Math.max(height, content.implicitHeight + 48)
        clip: true

        ColumnLayout {
            id: content
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 32)
            spacing: 12

            Repeater {
                model: [
                    {name: "orderNoText", text: "订 单 号: " + controller.orderNo},
                    {name: "packageNameText", text: "套餐名称: " + controller.packageName},
                    {name: "durationText", text: "时  长: " + controller.duration},
                    {name: "priceText", text: "金  额: RMB " + controller.price + "元"},
                    {name: "dataText", text: "单月流量: " + controller.data},
                    {name: "payMethodText", text: "支付方式: " + controller.payText},
                ]
                delegate: Label {
                    required property var modelData
                    objectName: modelData.name
                    Layout.fillWidth: true
                    text: modelData.text
                    font.pixelSize: 16
                    wrapMode: Text.WrapAnywhere
                }
            }

            BusyIndicator {
                objectName: "orderBusy"
                Layout.alignment: Qt.AlignHCenter
                visible: !controller.orderReady
                running: visible
                Accessible.name: "正在创建订单"
            }
            Button {
                objectName: "payButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                visible: controller.payButtonVisible
                enabled: controller.orderReady
                highlighted: true
                text: "跳转支付"
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: controller.pay()
            }
            Button {
                objectName: "paidButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                visible: !controller.payButtonVisible
                enabled: !controller.checking
                highlighted: true
                text: "支付完成"
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: controller.checkPaid()
            }
            BusyIndicator {
                objectName: "checkBusy"
                Layout.alignment: Qt.AlignHCenter
                visible: controller.checking
                running: visible
                ToolTip.text: "正在查询订单"
                Accessible.name: ToolTip.text
            }
        }
    }

    Component.onCompleted: controller.open()
}
