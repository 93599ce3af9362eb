import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The side drawer of the main view: image header, one entry per menu item and
// the traffic rate. Open (200 wide, footer shown) above a 600-wide window,
// compact (50 wide, icons only) otherwise.
Pane {
    id: drawer
    objectName: "appDrawer"

    // The width of the window the drawer decides its form by.
    property real windowWidth: 0
    readonly property bool compact: windowWidth <= 600
    // The location of the highlighted entry; choosing one only reports its location.
    property string currentLocation: ""
    readonly property TrafficRate traffic: IndexModule.trafficRate(drawer)

    signal entryChosen(string location)

    width: compact ? 50 : 200
    padding: 0

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: "#e0e0e0"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Image {
            objectName: "drawerImage"
            Layout.preferredWidth: Math.min(200, drawer.width)
            Layout.preferredHeight: Math.min(200, drawer.width)
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/Pelora/assets/darwer_img.jpg"
            fillMode: Image.PreserveAspectCrop
            sourceSize.width: 200
            sourceSize.height: 200
        }
        MenuSeparator {
            Layout.fillWidth: true
            topPadding: 0
            bottomPadding: 0
        }

        Repeater {
            model: MenuRoute.sideMenuList
            delegate: ItemDelegate {
                required property int index
                required property var modelData
                readonly property bool current: drawer.currentLocation === modelData.location

                objectName: "menuEntry" + index
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                height: 50
                text: modelData.title
                display: drawer.compact ? AbstractButton.IconOnly : AbstractButton.TextBesideIcon
                // The compact drawer is 50 wide: the icon keeps its 24 pixels, centred.
                leftPadding: drawer.compact ? 13 : 16
                rightPadding: drawer.compact ? 13 : 16
                icon.source: "qrc:/Pelora/assets/icons/" + modelData.icon + ".svg"
                icon.width: 24
                icon.height: 24
                icon.color: current ? drawer.Material.primary : drawer.Material.foreground
                Material.foreground: current ? drawer.Material.primary : drawer.Material.foreground
                highlighted: current
                ToolTip.visible: drawer.compact && hovered
                ToolTip.text: text
                Accessible.name: modelData.title
                Accessible.onPressAction: clicked()
                onClicked: drawer.entryChosen(modelData.location)
            }
        }

        Item {
            Layout.fillHeight: true
        }

        ColumnLayout {
            objectName: "drawerFooter"
            visible: !drawer.compact
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 4

            Label {
                objectName: "trafficText"
                Layout.fillWidth: true
                text: "↑ " + traffic.upText + "/s\n↓ " + traffic.downText + "/s"
                font.pixelSize: 14
            }
            Label {
                objectName: "websiteText"
                Layout.fillWidth: true
                text: AppInfo.website
                font.pixelSize: 10
                opacity: 0.6
                elide: Text.ElideRight
            }
        }
    }
}
