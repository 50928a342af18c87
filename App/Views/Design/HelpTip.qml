import Lirm
import QtQuick
import QtQuick.Templates as T

// A tooltip in the palette's colours, shown above its parent after a short delay.
T.ToolTip {
    id: control

    delay: 600
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 4
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        text: control.text
        font: Typo.caption
        color: Palette.text
    }
    background: Rectangle {
        radius: 6
        color: Palette.surface
        border.width: 1
        border.color: Palette.borderStrong
    }
}
