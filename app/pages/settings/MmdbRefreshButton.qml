import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelora

// The GeoIP refresh button: refresh, done or error icon, or a small indicator
// filled to the download progress.
ToolButton {
    id: button
    objectName: "mmdbRefreshButton"

    required property MmdbDownload download
    readonly property real progress: download.progress
    readonly property bool inProgress: download.running || (progress > 0 && progress < 1)

    implicitWidth: 40
    implicitHeight: 40
    icon.width: 20
    icon.height: 20
    icon.source: inProgress ? "" : "qrc:/Pelora/assets/icons/"
        + (progress >= 1 ? "done" : progress < 0 ? "error" : "refresh") + ".svg"
    icon.color: progress < 0 ? Material.color(Material.Red) : Material.foreground
    ToolTip.visible: hovered
    ToolTip.text: "更新MMDB"
    Accessible.name: "更新MMDB"
    Accessible.onPressAction: clicked()
    onClicked: download.downloadMMDB()

    ProgressCircle {
        objectName: "mmdbProgress"
        anchors.centerIn: parent
        width: 20
        height: 20
        visible: button.inProgress
        value: button.progress
        indeterminate: button.download.running && button.progress <= 0
    }
}
