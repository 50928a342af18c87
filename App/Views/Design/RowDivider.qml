import Lirm
import QtQuick

// The line between two rows of a card: a hairline with `inset` of empty space at its
// leading end, so that it lines up with the rows' text (14 for plain rows).
Item {
    id: root
    property real inset: 14

    implicitHeight: 1
    implicitWidth: inset + 1

    Rectangle {
        x: root.inset
        width: Math.max(0, root.width - root.inset)
        height: 1
        color: Palette.border
    }
}
