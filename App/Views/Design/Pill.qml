import Lirm
import QtQuick

// A capsule label in one colour: an optional symbol and a short text on a 10 % tint of
// the same colour. Always at its ideal size: it never wraps or truncates.
Item {
    id: root
    property string text
    property color color: Palette.textSecondary
    property string icon: ""

    implicitWidth: content.implicitWidth + 12
    implicitHeight: content.implicitHeight + 4
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Palette.faded(root.color, 0.1)
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 3

        SymbolIcon {
            visible: root.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 9
            color: root.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: Typo.system(11, Font.Medium)
            color: root.color
        }
    }
}
