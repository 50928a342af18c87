import Lirm
import QtQuick
import QtQuick.Templates as T

// A menu entry with its shortcut at the right end (the shortcut itself is the window's).
T.MenuItem {
    id: control
    property string keys: ""

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    implicitWidth: label.implicitWidth + (keys !== "" ? shortcut.implicitWidth + 28 : 0) + leftPadding + rightPadding
    implicitHeight: 26
    width: parent ? parent.width : implicitWidth

    contentItem: Item {
        Text {
            id: label
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: Typo.body
            color: Palette.text
        }
        Text {
            id: shortcut
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: control.keys
            font: Typo.caption
            color: Palette.textTertiary
        }
    }
    background: Rectangle {
        radius: 5
        color: control.highlighted || control.hovered ? Palette.hover : "transparent"
    }
}
