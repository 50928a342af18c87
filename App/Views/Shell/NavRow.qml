import Lirm
import QtQuick
import QtQuick.Templates as T

// One navigation row of the sidebar: symbol, title, and at the right end a warning
// triangle when `warn`, then an orange badge when `badge` is 1 or more, else the
// `trailing` text. Selected rows are filled with Palette.selected, hovered ones with
// Palette.hover.
T.AbstractButton {
    id: row
    property string symbol: ""
    property string title
    property string trailing: ""
    property int badge: 0
    property bool warn: false
    property bool selected: false
    property string help: ""
    readonly property color foreground: selected ? Palette.text : Palette.textSecondary

    implicitWidth: 160
    implicitHeight: Math.max(label.implicitHeight, 16) + 10
    hoverEnabled: true
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: title

    HoverHandler {
        id: hoverWatch
    }

    background: Rectangle {
        radius: 6
        color: row.selected ? Palette.selected : hoverWatch.hovered ? Palette.hover : "transparent"
    }
    contentItem: Item {
        Item {
            id: symbolFrame
            x: 10
            width: row.symbol !== "" ? 16 : 0
            height: parent.height
            visible: row.symbol !== ""

            SymbolIcon {
                anchors.centerIn: parent
                name: row.symbol
                size: 12
                color: row.foreground
            }
        }
        Text {
            id: label
            x: symbolFrame.x + symbolFrame.width + (row.symbol !== "" ? 8 : 0)
            width: Math.max(0, end.x - x - 4)
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            font.family: Typo.body.family
            font.pixelSize: 13
            font.weight: row.selected ? Font.Medium : Font.Normal
            color: row.foreground
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Row {
            id: end
            x: parent.width - width - 10
            height: parent.height
            spacing: 6

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.warn
                name: "exclamationmark.triangle.fill"
                size: 10
                color: Palette.orange
                Accessible.name: "CLI not installed"
            }
            Rectangle {
                objectName: "badge"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.badge > 0
                width: Math.max(height, badgeText.implicitWidth + 10)
                height: badgeText.implicitHeight + 2
                radius: height / 2
                color: Palette.orange

                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: row.badge
                    font.family: Typo.caption.family
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Palette.labelOn(Palette.orange)
                }
            }
            Text {
                objectName: "trailing"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.badge <= 0 && row.trailing !== ""
                text: row.trailing
                font: Typo.caption
                color: Palette.textTertiary
            }
        }
    }

    HelpTip {
        text: row.help
        visible: hoverWatch.hovered && row.help !== ""
    }
}
