import QtQuick
import QtQuick.Controls.Material

// A small circular indicator filled to `value`, or spinning when the amount is unknown.
Item {
    id: circle

    property real value: 0
    property bool indeterminate: false

    BusyIndicator {
        anchors.fill: parent
        padding: 0
        visible: circle.indeterminate
        running: visible
    }
    Canvas {
        id: canvas
        anchors.fill: parent
        visible: !circle.indeterminate
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const radius = Math.min(width, height) / 2 - 2
            context.lineWidth = 3
            context.strokeStyle = "#d0d0d0"
            context.beginPath()
            context.arc(width / 2, height / 2, radius, 0, 2 * Math.PI)
            context.stroke()
            context.strokeStyle = circle.Material.accentColor
            context.beginPath()
            context.arc(width / 2, height / 2, radius, -Math.PI / 2,
                        -Math.PI / 2 + 2 * Math.PI * Math.max(0, Math.min(1, circle.value)))
            context.stroke()
        }
    }
    onValueChanged: canvas.requestPaint()
}
