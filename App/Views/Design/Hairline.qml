import Lirm
import QtQuick

// A one-point line in the border colour, as wide as it is laid out.
Rectangle {
    implicitHeight: 1
    implicitWidth: 1
    color: Palette.border
}
