import Lirm
import QtQuick
import QtQuick.Templates as T

// A thin overlay scroll bar that shows while the view scrolls or the pointer is on it.
T.ScrollBar {
    id: control

    implicitWidth: 10
    implicitHeight: 10
    padding: 2
    minimumSize: 0.08
    policy: T.ScrollBar.AsNeeded
    visible: control.size < 1.0

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: control.pressed ? Palette.textTertiary : Palette.borderStrong
        opacity: control.active || control.hovered ? 1 : 0

        Behavior on opacity {
            NumberAnimation {
                duration: 200
                easing.type: Easing.OutQuad
            }
        }
    }
}
