import Lirm
import QtQuick

// The two card shadows: a close one (radius 1, 1 down) and an ambient one (radius 10,
// 4 down), both in colours that are transparent in the dark appearance. Placed under
// the card it fills, with the card's corner radius.
Item {
    id: root
    property real cornerRadius: 10

    SoftShadow {
        readonly property real spread: 3
        visible: color.a > 0
        x: -spread
        y: -spread + 1
        width: root.width + 2 * spread
        height: root.height + 2 * spread
        inset: spread
        radius: 1
        cornerRadius: root.cornerRadius
        color: Palette.cardShadow
    }
    SoftShadow {
        readonly property real spread: 30
        visible: color.a > 0
        x: -spread
        y: -spread + 4
        width: root.width + 2 * spread
        height: root.height + 2 * spread
        inset: spread
        radius: 10
        cornerRadius: root.cornerRadius
        color: Palette.ambientShadow
    }
}
