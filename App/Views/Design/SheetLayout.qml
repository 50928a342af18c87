import Lirm
import QtQuick
import QtQuick.Layouts

// The inside of a sheet, 24 in from every edge: the header (an optional icon on a tinted
// disc, the title, an optional subtitle, an optional close control), the content 20
// below it (no gap without content) and, when there are buttons, the button row 28 below the content. The row adds
// no spacer: buttons go right when the caller puts a filling Item first. SheetScaffold
// shows it in a modal popup; the gallery shows it in place.
Item {
    id: root
    property string icon: ""
    property color iconColor: Palette.accent
    property string title
    property string subtitle: ""
    property bool closable: false
    default property alias content: body.data
    property alias buttons: buttonRow.data
    readonly property bool hasButtons: buttonRow.children.length > 0
    signal closeRequested

    implicitWidth: 480
    implicitHeight: column.implicitHeight + 48

    FillColumn {
        id: column
        x: 24
        y: 24
        width: root.width - 48

        Item {
            id: header
            implicitHeight: Math.max(iconDisc.visible ? iconDisc.height : 0, titleBlock.y + titleBlock.implicitHeight)

            Rectangle {
                id: iconDisc
                visible: root.icon !== ""
                width: 36
                height: 36
                radius: 18
                color: Palette.faded(root.iconColor, 0.14)

                SymbolIcon {
                    anchors.centerIn: parent
                    name: root.icon
                    size: 15
                    color: root.iconColor
                }
            }
            Column {
                id: titleBlock
                x: iconDisc.visible ? 36 + 14 : 0
                y: iconDisc.visible ? 7 : 0
                // The close square overhangs the margin by 6; the spacer keeps 8 free.
                width: header.width - x - (closeButton.visible ? 26 - 6 + 8 : 0)
                spacing: 6

                Text {
                    width: parent.width
                    text: root.title
                    font: Typo.system(18, Font.DemiBold)
                    color: Palette.text
                    wrapMode: Text.Wrap
                }
                Text {
                    visible: root.subtitle !== ""
                    width: parent.width
                    text: root.subtitle
                    font: Typo.body
                    color: Palette.textSecondary
                    wrapMode: Text.Wrap
                }
            }
            IconButton {
                id: closeButton
                objectName: "sheetClose"
                visible: root.closable
                x: header.width - 26 + 6
                y: -3
                systemName: "xmark"
                help: "Close"
                tint: Palette.textSecondary
                onClicked: root.closeRequested()
            }
        }
        Item {
            // A sheet that only asks (no content) keeps no empty band above its buttons.
            implicitHeight: body.implicitHeight > 0 ? 20 + body.implicitHeight : 0
            implicitWidth: body.implicitWidth

            FillColumn {
                id: body
                y: 20
                width: parent.width
            }
        }
        Item {
            visible: root.hasButtons
            implicitHeight: 28 + buttonRow.implicitHeight
            implicitWidth: buttonRow.implicitWidth

            RowLayout {
                id: buttonRow
                y: 28
                width: parent.width
                spacing: 8
            }
        }
    }
}
