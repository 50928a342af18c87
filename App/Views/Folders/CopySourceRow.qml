import Lirm
import QtQuick
import QtQuick.Templates as T

// One source of the copy list: its symbol, its name (cut in the middle) over the summary
// (at most two lines), on a hover highlight; a click anywhere in it picks it.
T.AbstractButton {
    id: row
    required property string symbol
    required property string title
    required property string detail
    property string help: ""

    hoverEnabled: false
    leftPadding: 8
    rightPadding: 8
    topPadding: 7
    bottomPadding: 7
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.role: Accessible.Button
    Accessible.name: title

    HoverHandler {
        id: hoverWatch
    }

    contentItem: Item {
        implicitHeight: texts.implicitHeight
        implicitWidth: 16 + 10 + texts.implicitWidth

        Item {
            width: 16
            height: titleText.height

            SymbolIcon {
                anchors.centerIn: parent
                name: row.symbol
                size: 12
                color: Palette.textSecondary
            }
        }
        Column {
            id: texts
            x: 26
            width: parent.width - x
            spacing: 2

            Text {
                id: titleText
                width: parent.width
                text: row.title
                font: Typo.bodyMedium
                color: Palette.text
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                objectName: "sourceDetail"
                width: parent.width
                text: row.detail
                font: Typo.small
                color: Palette.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
    background: Rectangle {
        radius: 6
        color: hoverWatch.hovered ? Palette.hover : "transparent"
    }

    HelpTip {
        text: row.help
        visible: hoverWatch.hovered && row.help !== ""
    }
}
