import Lirm
import QtQuick
import QtQuick.Templates as T

// One entry of a LirmMenu: its text, a check mark when `checked`, highlighted while the
// pointer or the keyboard is on it.
T.MenuItem {
    id: control

    hoverEnabled: true
    leftPadding: 24
    rightPadding: 12
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: 26
    width: parent ? parent.width : implicitWidth
    opacity: enabled ? 1 : 0.45

    contentItem: Text {
        text: control.text
        font: Typo.body
        color: Palette.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: SymbolIcon {
        visible: control.checked
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        name: "checkmark"
        size: 10
        color: Palette.text
    }
    background: Rectangle {
        radius: 5
        color: control.highlighted || control.hovered ? Palette.hover : "transparent"
    }
}
