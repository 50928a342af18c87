import Lirm
import QtQuick

// A letter tile standing for a named thing: the name's first character, upper-cased, on
// a rounded `Palette.sunken` square with a hairline edge. Every tile has the same colours.
Rectangle {
    id: root
    property string name
    property real size: 28
    readonly property string letter: MonogramText.letter(name)

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: 0.26 * size
    color: Palette.sunken
    border.width: 1
    border.color: Palette.border
    Accessible.role: Accessible.Graphic
    Accessible.name: name

    Text {
        anchors.centerIn: parent
        text: root.letter
        font: Typo.system(Math.round(root.size * 0.5), Font.DemiBold)
        color: Palette.textSecondary
    }
}
