import Lirm
import QtQuick
import QtQuick.Layouts

// One variable written directly into a binding: its key (cut in the middle, the whole
// key as tooltip) and its value as stored, never masked (a binding's own variables are
// plain), and, while the pointer is over the row, a trash button that asks to remove it.
Item {
    id: row
    property string varKey
    property string value
    // The gallery and tests show the hover look without a pointer: "hover".
    property string previewState: ""
    readonly property bool hovered: hoverWatch.hovered || previewState === "hover"
    signal removeClicked

    implicitWidth: line.implicitWidth + 28
    implicitHeight: Math.max(line.implicitHeight, 26) + 16

    HoverHandler {
        id: hoverWatch
    }

    EdgeRoundedRect {
        anchors.fill: parent
        color: row.hovered ? Palette.sunken : "transparent"
        radius: 10
        roundTop: row.parent !== null && row.parent.objectName === "cardBody" && row.y <= 0.5
        roundBottom: row.parent !== null && row.parent.objectName === "cardBody"
                     && row.y + row.height >= row.parent.height - 0.5
    }

    RowLayout {
        id: line
        x: 14
        width: row.width - 28
        height: row.height
        spacing: 12

        Text {
            id: keyText
            Layout.preferredWidth: 200
            Layout.maximumWidth: 200
            text: row.varKey
            font: Typo.monoMedium
            color: Palette.text
            elide: Text.ElideMiddle
            maximumLineCount: 1

            HoverHandler {
                id: keyHover
            }
            HelpTip {
                text: row.varKey
                visible: keyHover.hovered && keyText.truncated
            }
        }
        Text {
            objectName: "inlineValue"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: row.value
            font: Typo.mono
            color: Palette.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        HoverReveal {
            revealed: row.hovered

            IconButton {
                objectName: "removeInline"
                systemName: "trash"
                help: "Remove"
                tint: Palette.textSecondary
                onClicked: row.removeClicked()
            }
        }
    }
}
