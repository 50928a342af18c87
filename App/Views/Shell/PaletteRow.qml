import Lirm
import QtQuick
import QtQuick.Templates as T

// One entry of the command palette: symbol, title and subtitle, filled with
// Palette.selected when selected.
T.AbstractButton {
    id: row
    required property int index
    required property string itemId
    required property string title
    required property string subtitle
    required property string symbol
    property bool selected: false

    implicitHeight: Math.max(titleText.implicitHeight, 18) + 14
    padding: 0
    Accessible.role: Accessible.ListItem
    Accessible.name: title

    background: Rectangle {
        radius: 7
        color: row.selected ? Palette.selected : "transparent"
    }
    contentItem: Item {
        Item {
            id: symbolFrame
            x: 10
            width: 18
            height: parent.height

            SymbolIcon {
                anchors.centerIn: parent
                name: row.symbol
                size: 12
                color: row.selected ? Palette.text : Palette.textSecondary
            }
        }
        Text {
            id: titleText
            x: symbolFrame.x + symbolFrame.width + 10
            width: Math.min(implicitWidth, parent.width - x - 10)
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            font: Typo.body
            color: Palette.text
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            x: titleText.x + titleText.width + 10
            width: Math.max(0, parent.width - x - 10)
            anchors.verticalCenter: parent.verticalCenter
            visible: width > 0
            text: row.subtitle
            font: Typo.small
            color: Palette.textTertiary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
