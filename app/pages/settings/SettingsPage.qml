import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pelora

// The settings screen: ports, core switches, mode and log level, the client's
// two addresses with the GeoIP refresh, and the about section.
Item {
    id: page
    objectName: "settingsPage"

    readonly property SettingsController controller: SettingsModule.settingsController(page)
    readonly property MmdbDownload mmdbDownload: SettingsModule.mmdbDownload

    SysAppBar {
        id: appBar
        width: parent.width
        title: "设置"
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 0

            SectionHeader { text: "代理端口" }
            SettingTile {
                objectName: "mixedPortTile"
                Layout.fillWidth: true
                title: "Http & Socks"
                value: controller.mixedPortText
                onClicked: editDialog.edit("Mixed", value, "", text => controller.applyPort("mixedPort", text))
            }
            SettingTile {
                objectName: "redirPortTile"
                Layout.fillWidth: true
                title: "Redir"
                value: controller.redirPortText
                onClicked: editDialog.edit("Redir", value, "", text => controller.applyPort("redirPort", text))
            }
            SettingTile {
                objectName: "tproxyPortTile"
                Layout.fillWidth: true
                title: "Tproxy"
                value: controller.tproxyPortText
                onClicked: editDialog.edit("Tproxy", value, "", text => controller.applyPort("tproxyPort", text))
            }

            SectionHeader { text: "设置" }
            SettingTile {
                objectName: "allowLanTile"
                Layout.fillWidth: true
                title: "允许局域网"
                onClicked: controller.setAllowLan(!controller.allowLan)
                trailing: Switch {
                    id: allowLanSwitch
                    objectName: "allowLanSwitch"
                    checked: controller.allowLan
                    Accessible.name: "允许局域网"
                    onToggled: {
                        controller.setAllowLan(checked)
                        checked = Qt.binding(() => controller.allowLan)
                    }
                }
            }
            SettingTile {
                objectName: "ipv6Tile"
                Layout.fillWidth: true
                title: "IPv6"
                onClicked: controller.setIpv6(!controller.ipv6)
                trailing: Switch {
                    id: ipv6Switch
                    objectName: "ipv6Switch"
                    checked: controller.ipv6
                    Accessible.name: "IPv6"
                    onToggled: {
                        controller.setIpv6(checked)
                        checked = Qt.binding(() => controller.ipv6)
                    }
                }
            }
            SettingTile {
                objectName: "modeTile"
                Layout.fillWidth: true
                title: "代理模式"
                value: controller.modeText
                onClicked: choiceSheet.choose("modeSheet", controller.modeList, controller.modeText,
                                              choice => controller.setMode(choice))
            }
            SettingTile {
                objectName: "logLevelTile"
                Layout.fillWidth: true
                title: "日志等级"
                value: controller.logLevelText
                onClicked: choiceSheet.choose("logLevelSheet", controller.logLevelList,
                                              controller.logLevelText,
                                              choice => controller.setLogLevel(choice))
            }

            SectionHeader { text: "其他设置" }
            SettingTile {
                objectName: "mmdbUrlTile"
                Layout.fillWidth: true
                title: "MMDB Url"
                value: controller.mmdbUrl
                titleExtras: MmdbRefreshButton {
                    download: mmdbDownload
                }
                onClicked: editDialog.edit("MMDB Url", value, controller.defaultMmdbUrl,
                                           text => controller.applyMmdbUrl(text))
            }
            SettingTile {
                objectName: "delayTestUrlTile"
                Layout.fillWidth: true
                title: "延迟测试Url"
                value: controller.delayTestUrl
                onClicked: editDialog.edit("延迟测试Url", value, controller.defaultDelayTestUrl,
                                           text => controller.applyDelayTestUrl(text))
            }
            SettingTile {
                objectName: "closeConnectionsOnSwitchTile"
                Layout.fillWidth: true
                title: "切换节点时断开连接"
                onClicked: controller.setCloseConnectionsOnSwitch(!controller.closeConnectionsOnSwitch)
                trailing: Switch {
                    objectName: "closeConnectionsOnSwitchSwitch"
                    checked: controller.closeConnectionsOnSwitch
                    Accessible.name: "切换节点时断开连接"
                    onToggled: {
                        controller.setCloseConnectionsOnSwitch(checked)
                        checked = Qt.binding(() => controller.closeConnectionsOnSwitch)
                    }
                }
            }

            SectionHeader { text: "关于" }
            SettingTile {
                objectName: "websiteTile"
                Layout.fillWidth: true
                title: "官网"
                value: AppInfo.website
                onClicked: controller.openUrl(AppInfo.website)
            }
            SettingTile {
                objectName: "backupUrlTile"
                Layout.fillWidth: true
                title: "备用地址"
                value: AppInfo.backupUrl
                onClicked: controller.openUrl(AppInfo.backupUrl)
            }
            SettingTile {
                objectName: "versionTile"
                Layout.fillWidth: true
                title: "版本号"
                value: controller.versionText
                onClicked: controller.checkUpdate()
            }
            Item {
                Layout.preferredHeight: 16
            }
        }
    }

    EditDialog {
        id: editDialog
    }
    ChoiceSheet {
        id: choiceSheet
    }

    component SectionHeader: Label {
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.bottomMargin: 4
        leftPadding: 16
        color: Material.accentColor
        font.pixelSize: 13
        font.bold: true
    }

    Component.onCompleted: mmdbDownload.screenOpened()
}
