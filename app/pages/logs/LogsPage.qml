import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The core's log: a level filter, a search, pause, copy and clear over the last
// 5,000 lines. The list follows new lines while it is scrolled to its end.
Item {
    id: page
    objectName: "logsPage"

    readonly property LogsController controller: LogsModule.logsController(page)

    SysAppBar {
        id: appBar
        width: parent.width
        title: "日志"

        ToolButton {
            objectName: "pauseButton"
            text: controller.paused ? "继续" : "暂停"
            Material.foreground: "white"
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: controller.paused = !controller.paused
        }
        ToolButton {
            objectName: "copyButton"
            text: "复制"
            Material.foreground: "white"
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: controller.copy()
        }
        ToolButton {
            objectName: "clearButton"
            text: "清空"
            Material.foreground: "white"
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: controller.clear()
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

        ComboBox {
            objectName: "levelFilter"
            Layout.preferredWidth: 130
            model: controller.levelNames
            currentIndex: controller.level
            ToolTip.visible: hovered
            ToolTip.text: "级别"
            Accessible.name: "级别"
            onActivated: index => controller.level = index
        }
        TextField {
            objectName: "logSearch"
            Layout.fillWidth: true
            Layout.minimumWidth: 120
            placeholderText: "搜索"
            selectByMouse: true
            Accessible.name: placeholderText
            onTextChanged: controller.search = text
        }
    }

    ListView {
        id: list
        objectName: "logList"
        // Whether new lines scroll into view: true until the user scrolls away from the end.
        property bool following: true

        anchors.top: tools.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 12
        clip: true
        model: controller.rows
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: scrollBar
        }

        function scrollToEnd() {
            positionViewAtEnd()
        }

        onContentYChanged: {
            if (moving || scrollBar.pressed)
                following = atYEnd
        }
        onCountChanged: {
            if (following && !controller.paused)
                Qt.callLater(scrollToEnd)
        }

        delegate: Label {
            required property string timeText
            required property string level
            required property string payload

            width: ListView.view.width - 12
            topPadding: 2
            bottomPadding: 2
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.family: "monospace"
            text: timeText + " [" + level + "] " + payload
            color: level === "error" ? "#c62828" : level === "warning" ? "#ef6c00"
                 : level === "debug" ? "#757575" : Material.foreground
        }
    }

    Label {
        objectName: "noLogs"
        visible: list.count === 0
        anchors.centerIn: list
        text: "没有日志"
        opacity: 0.7
    }
}
