import Lirm
import QtQuick

// A section header of the sidebar: its title, and a trailing control that shows only
// while the pointer is over the header.
Item {
    id: section
    property string title
    default property alias trailing: trailingHolder.data
    readonly property bool hovered: hoverWatch.hovered

    implicitWidth: 160
    implicitHeight: 16 + Math.max(titleText.implicitHeight, trailingHolder.childrenRect.height) + 2

    HoverHandler {
        id: hoverWatch
    }

    Text {
        id: titleText
        x: 10
        y: 16 + (parent.height - 18 - implicitHeight) / 2
        text: section.title
        font.family: Typo.caption.family
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Palette.textTertiary
    }
    Item {
        id: trailingHolder
        objectName: "sectionTrailing"
        x: parent.width - childrenRect.width
        y: 16
        width: childrenRect.width
        height: parent.height - 18
        opacity: section.hovered ? 1 : 0
    }
}
