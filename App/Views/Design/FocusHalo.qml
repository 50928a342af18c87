import Lirm
import QtQuick

// The ring a text field shows while it has keyboard focus, for the other controls: an
// accent line on the edge of `target` and a 3 wide accent halo at 25 % just outside
// it, fading in and out over 0.12 s. Only focus that came from the keyboard shows it
// (`visualFocus`), so a click leaves no ring behind. Placed as a child of its control.
Item {
    id: ring
    property Item target: parent
    // The corner radius of the control's own shape.
    property real radius: 8
    readonly property bool shown: target !== null && target.visualFocus === true

    x: 0
    y: 0
    width: target ? target.width : 0
    height: target ? target.height : 0
    z: 100
    opacity: shown ? 1 : 0
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation {
            duration: 120
            easing.type: Easing.OutQuad
        }
    }
    Rectangle {
        objectName: "focusHalo"
        anchors.fill: parent
        anchors.margins: -3
        radius: ring.radius + 3
        color: "transparent"
        border.width: 3
        border.color: Palette.faded(Palette.accent, 0.25)
    }
    Rectangle {
        objectName: "focusEdge"
        anchors.fill: parent
        radius: ring.radius
        color: "transparent"
        border.width: 1
        border.color: Palette.accent
    }
}
