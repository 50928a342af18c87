import Lirm
import QtQuick
import QtQuick.Templates as T

// A text button of the terminal dock, light on the terminal's dark card.
T.AbstractButton {
    id: control

    hoverEnabled: false
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Text {
        text: control.text
        font: Typo.system(11, Font.Medium)
        color: Qt.rgba(1, 1, 1, control.enabled ? 0.75 : 0.3)
    }
    background: Rectangle {
        radius: 6
        color: Qt.rgba(1, 1, 1, control.pressed ? 0.14 : 0.06)
    }
}
