import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The nodes screen: one tab per Selector group, its members as rows with their
// latest delay, the sort sheet and the delay test. The logic is
// ProxysController's; this file only lays out.
Item {
    id: page
    objectName: "proxysPage"

    readonly property ProxysController controller: ProxysModule.proxysController(page)
    readonly property bool hasGroups: controller.groupNames.length > 0
    // Hidden while the list on show scrolls toward its end.
    property bool testButtonShown: true

    Component.onCompleted: controller.load()

    SysAppBar {
        id: appBar
        width: parent.width
        title: page.hasGroups ? "" : "节点"

        ToolButton {
            objectName: "sortButton"
            icon.source: "qrc:/Pelora/assets/icons/sort.svg"
            icon.color: "white"
            ToolTip.visible: hovered
            ToolTip.text: "排序"
            Accessible.name: "排序"
            Accessible.onPressAction: clicked()
            onClicked: sortSheet.choose("sort", controller.sortNames,
                                        controller.sortNames[controller.sortType],
                                        choice => controller.sortBy(controller.sortNames.indexOf(choice)))
        }
    }

    TabBar {
        id: tabBar
        objectName: "groupTabs"
        visible: page.hasGroups
        anchors.left: appBar.left
        anchors.right: appBar.right
        anchors.rightMargin: 64
        anchors.verticalCenter: appBar.verticalCenter
        Material.background: "transparent"
        Material.foreground: "white"
        Material.accent: "white"

        Repeater {
            model: controller.groupNames
            delegate: TabButton {
                required property string modelData
                objectName: "tab:" + modelData
                text: modelData
                width: implicitWidth
                Accessible.name: modelData
                Accessible.onPressAction: clicked()
            }
        }
    }

    StackLayout {
        id: lists
        objectName: "groupLists"
        visible: page.hasGroups
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        currentIndex: tabBar.currentIndex

        Repeater {
            model: controller.tabs
            delegate: ListView {
                id: list
                required property ProxyRows modelData
                required property int index
                readonly property bool onShow: index === lists.currentIndex
                property real lastContentY: 0

                objectName: "rows:" + modelData.group
                clip: true
                model: modelData
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                onContentYChanged: {
                    if (onShow) {
                        if (contentY > lastContentY && page.testButtonShown)
                            page.testButtonShown = false
                        else if (contentY < lastContentY && !page.testButtonShown)
                            page.testButtonShown = true
                    }
                    lastContentY = contentY
                }

                delegate: ItemDelegate {
                    id: row
                    required property string name
                    required property string subTitle
                    required property string suffix

                    objectName: "row:" + name
                    width: ListView.view.width
                    height: 64
                    text: name
                    highlighted: name === list.modelData.now
                    Accessible.name: name
                    Accessible.onPressAction: clicked()
                    onClicked: controller.choose(list.modelData.group, name)

                    contentItem: RowLayout {
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: row.name
                                elide: Text.ElideRight
                                color: row.highlighted ? Material.accent : Material.foreground
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: row.subTitle
                                font.pixelSize: 12
                                elide: Text.ElideRight
                                opacity: 0.7
                            }
                        }
                        Label {
                            objectName: "suffix"
                            text: row.suffix
                            color: row.highlighted ? Material.accent : Material.foreground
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
        }
    }

    Label {
        objectName: "proxysError"
        visible: !page.hasGroups
        anchors.centerIn: parent
        anchors.verticalCenterOffset: appBar.height / 2
        text: "节点获取异常，请退出账号后重新登录"
    }

    RoundButton {
        objectName: "testDelayButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        width: 56
        height: 56
        visible: page.testButtonShown
        highlighted: true
        icon.source: "qrc:/Pelora/assets/icons/flash.svg"
        icon.color: "white"
        ToolTip.visible: hovered
        ToolTip.text: "测延迟"
        Accessible.name: "测延迟"
        Accessible.onPressAction: clicked()
        onClicked: {
            if (page.hasGroups)
                controller.testDelay(tabBar.currentIndex)
        }
    }

    ChoiceSheet {
        id: sortSheet
    }

    Loading {
        parent: Overlay.overlay
        visible: controller.testing
    }
}
