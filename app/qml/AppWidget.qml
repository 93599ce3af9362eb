import QtQuick
import QtQuick.Controls.Material

Rectangle {
    color: Material.background
}
