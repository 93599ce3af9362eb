import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The live connections: destination, rule and chain, rates and totals, with a
// search, an order and closing one or all. The logic is ConnectionsController's;
// this file only lays out. The stream runs only while the window shows the page.
Item {
    id: page
    objectName: "connectionsPage"

    readonly property ConnectionsController controller: ConnectionsModule.connectionsController(page)
    readonly property bool shown: visible && Window.window !== null && Window.window.visible
                                  && Window.window.visibility !== Window.Minimized

    Binding {
        target: page.controller
        property: "active"
        value: page.shown
    }

    SysAppBar {
        id: appBar
        width: parent.width
        title: "连接"

        ToolButton {
            objectName: "closeAllButton"
            text: "全部断开"
            enabled: controller.total > 0
            Material.foreground: "white"
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: controller.closeAll()
        }
    }

    RowLayout {
        id: tools
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        TextField {
            objectName: "connectionSearch"
            Layout.fillWidth: true
            Layout.minimumWidth: 120
            placeholderText: "搜索"
            selectByMouse: true
            Accessible.name: placeholderText
            onTextChanged: controller.search = text
        }
        ComboBox {
            objectName: "connectionSort"
            Layout.preferredWidth: 130
            model: controller.sortNames
            currentIndex: controller.sortKey
            ToolTip.visible: hovered
            ToolTip.text: "排序"
            Accessible.name: "排序"
            onActivated: index => controller.sortKey = index
        }
    }

    Label {
        id: summary
        objectName: "connectionSummary"
        anchors.top: tools.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        anchors.topMargin: 4
        text: controller.total + " 个连接    " + controller.totalsText
        font.pixelSize: 12
        opacity: 0.7
        elide: Text.ElideRight
    }

    ListView {
        id: list
        objectName: "connectionList"
        anchors.top: summary.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: controller.rows
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: row
            required property int index
            required property string connectionId
            required property string destination
            required property string route
            required property string rateText
            required property string totalText
            required property string startText

            objectName: "connection:" + destination
            width: ListView.view.width
            height: Math.max(76, implicitHeight)
            text: destination
            Accessible.name: destination
            Accessible.onPressAction: clicked()

            contentItem: RowLayout {
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: row.destination
                        font.bold: true
                        elide: Text.ElideMiddle
                    }
                    Label {
                        objectName: "route"
                        Layout.fillWidth: true
                        text: row.route
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        opacity: 0.8
                    }
                    // Rates, totals and start time each stay whole; a narrow window
                    // puts them on two lines rather than cut the last one.
                    Flow {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "rate"
                            rightPadding: 14
                            text: row.rateText
                            font.pixelSize: 12
                            opacity: 0.7
                        }
                        Label {
                            objectName: "total"
                            rightPadding: 14
                            text: row.totalText
                            font.pixelSize: 12
                            opacity: 0.7
                        }
                        Label {
                            objectName: "start"
                            text: row.startText
                            font.pixelSize: 12
                            opacity: 0.7
                        }
                    }
                }
                ToolButton {
                    objectName: "closeButton"
                    icon.source: "qrc:/Pelora/assets/icons/close.svg"
                    ToolTip.visible: hovered
                    ToolTip.text: "断开"
                    Accessible.name: "断开"
                    Accessible.onPressAction: clicked()
                    onClicked: controller.close(row.connectionId)
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: Material.dividerColor
            }
        }
    }

    Label {
        objectName: "noConnections"
        visible: list.count === 0
        anchors.centerIn: list
        text: controller.total === 0 ? "没有连接" : "没有匹配的连接"
        opacity: 0.7
    }
}
