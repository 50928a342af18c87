import Lirm
import QtQuick

// The placeholder of an empty page or list: a large symbol, a title and a message
// (centred, wrapped within 340), with an optional `action` below, in the middle of the
// space it is given.
Rectangle {
    id: root
    property string title
    property string message
    property string icon
    property alias action: actionHolder.data

    implicitWidth: Math.max(column.implicitWidth, 340) + 48
    implicitHeight: column.implicitHeight + 48
    color: Palette.canvas

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(Math.max(implicitWidthOfParts, 1), root.width - 48)
        spacing: 10
        readonly property real implicitWidthOfParts: Math.max(symbol.width, titleText.implicitWidth,
                                                              Math.min(messageText.implicitWidth, 340),
                                                              actionHolder.childrenRect.width)

        Item {
            width: parent.width
            height: symbol.height + 6

            SymbolIcon {
                id: symbol
                anchors.horizontalCenter: parent.horizontalCenter
                name: root.icon
                size: 28
                color: Palette.textTertiary
            }
        }
        Text {
            id: titleText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            font: Typo.title
            color: Palette.text
            wrapMode: Text.Wrap
        }
        Text {
            id: messageText
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 340, parent.width)
            horizontalAlignment: Text.AlignHCenter
            text: root.message
            font: Typo.body
            color: Palette.textSecondary
            wrapMode: Text.Wrap
        }
        Item {
            visible: actionHolder.children.length > 0
            width: parent.width
            height: actionHolder.childrenRect.height + 8

            Item {
                id: actionHolder
                y: 8
                x: (parent.width - childrenRect.width) / 2
                width: childrenRect.width
                height: childrenRect.height
            }
        }
    }
}
