import Lirm
import QtQuick
import QtQuick.Templates as T

// A full-width text button of the sidebar, in small tertiary text.
T.AbstractButton {
    id: hint
    implicitWidth: 160
    implicitHeight: label.implicitHeight + 10
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Item {
        Text {
            id: label
            x: 10
            width: parent.width - 20
            anchors.verticalCenter: parent.verticalCenter
            text: hint.text
            font: Typo.small
            color: Palette.textTertiary
            elide: Text.ElideRight
        }
    }
    background: Item {}
}
