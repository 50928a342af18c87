import Lirm
import QtQuick
import QtQuick.Layouts

// A notice tinted in one colour: its symbol in that colour and its text in the primary
// text colour on an 8 % tint, with optional `trailing` controls at the right.
Item {
    id: root
    property string icon
    property string text
    property color color: Palette.orange
    property alias trailing: trailingRow.data
    readonly property bool hasTrailing: trailingRow.children.length > 0
    // 10 of spacing on each side of a spacer of at least 8, when there is a trailing part.
    readonly property real trailingGap: hasTrailing ? 10 + 8 + 10 : 0

    implicitWidth: 14 + symbol.implicitWidth + 10 + message.implicitWidth + trailingGap + trailingRow.implicitWidth + 14
    implicitHeight: Math.max(symbol.implicitHeight, message.implicitHeight, trailingRow.implicitHeight) + 20

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Palette.faded(root.color, 0.08)
    }
    SymbolIcon {
        id: symbol
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        name: root.icon
        size: 13
        color: root.color
    }
    // Placed by hand: wrapping text inside Qt Quick Layouts keeps a stale height.
    SelectableText {
        id: message
        x: symbol.x + symbol.width + 10
        width: Math.max(0, root.width - x - root.trailingGap - trailingRow.width - 14)
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
    }
    RowLayout {
        id: trailingRow
        visible: root.hasTrailing
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
