import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// One package card of the user centre: name, duration, traffic, description,
// price and the "立即购买" menu of payment methods.
Frame {
    id: view

    required property var card
    // The label last chosen on any card; empty for none.
    property string selectedPayment: ""
    property var paymentLabels: []

    signal paymentChosen(string label)

    padding: 16
    background: Rectangle {
        radius: 8
        color: view.Material.dialogColor
        border.color: "#e0e0e0"
    }

    RowLayout {
        width: parent.width
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Label {
                objectName: "packageName"
                Layout.fillWidth: true
                text: view.card.name
                font.bold: true
                font.pixelSize: 16
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "packageDuration"
                Layout.fillWidth: true
                text: "时长: " + view.card.duration
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "packageTraffic"
                Layout.fillWidth: true
                text: "单月流量: " + view.card.traffic
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "packageDescription"
                Layout.fillWidth: true
                text: "描述: " + view.card.description
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignVCenter
            spacing: 8

            Label {
                objectName: "packagePrice"
                Layout.alignment: Qt.AlignHCenter
                text: "￥" + view.card.price + "元"
                font.bold: true
                font.pixelSize: 18
                color: view.Material.primary
            }
            ComboBox {
                id: paymentMenu
                objectName: "paymentMenu"
                Layout.preferredWidth: 140
                model: view.paymentLabels
                currentIndex: -1
                displayText: view.selectedPayment.length > 0 ? view.selectedPayment : "立即购买"
                Accessible.name: displayText
                Accessible.onPressAction: popup.open()
                onActivated: index => {
                    view.paymentChosen(view.paymentLabels[index])
                    currentIndex = -1
                }

                delegate: ItemDelegate {
                    required property int index
                    required property string modelData

                    objectName: "paymentOption" + index
                    width: paymentMenu.width
                    text: modelData
                    icon.source: "qrc:/Pelora/assets/icons/" + (index === 0 ? "alipay" : "wxpay") + ".svg"
                    icon.width: 32
                    icon.height: 32
                    icon.color: "transparent"
                    highlighted: paymentMenu.highlightedIndex === index
                    Accessible.name: modelData
                    Accessible.onPressAction: clicked()
                }
            }
        }
    }
}
