import QtQuick
import QtQuick.Controls
import QtTest
import Pelora

// The loading overlay: while shown it covers the whole window, lets no click
// through to what lies below, and shows a dark centred box with a running
// spinner; hidden, everything below answers again.
TestCase {
    id: testCase
    name: "Loading"
    when: windowShown
    width: 460
    height: 600

    Component {
        id: screen
        Item {
            width: 460
            height: 600
            property alias loading: overlay
            property alias button: below
            Button {
                id: below
                objectName: "belowButton"
                x: 10
                y: 10
                text: "下面"
                property int presses: 0
                onClicked: presses++
            }
            Loading {
                id: overlay
            }
        }
    }

    function test_overlayTakesEveryClickWhileShown() {
        const item = createTemporaryObject(screen, testCase.parent)
        const overlay = item.loading
        const button = item.button
        verify(!overlay.visible)
        mouseClick(button)
        compare(button.presses, 1)

        overlay.visible = true
        tryCompare(overlay, "opened", true, 5000)
        compare(overlay.width, overlay.parent.width)
        compare(overlay.height, overlay.parent.height)
        const box = findChild(overlay.contentItem, "loadingBox")
        const centre = box.mapToItem(null, box.width / 2, box.height / 2)
        fuzzyCompare(centre.x, overlay.parent.width / 2, 1)
        fuzzyCompare(centre.y, overlay.parent.height / 2, 1)
        verify(box.color.a > 0.5 && box.color.r < 0.2, "the box is dark: " + box.color)
        verify(findChild(overlay.contentItem, "loadingIndicator").running)

        mouseClick(button)
        mouseClick(button, 5, 5)
        compare(button.presses, 1)

        overlay.visible = false
        tryVerify(() => !overlay.opened && !overlay.visible, 5000)
        mouseClick(button)
        compare(button.presses, 2)
    }
}
