import Lirm
import QtQuick
import QtQuick.Layouts

// One variable of a set: its key, its value (a secret masked until the page passes its
// revealed text) and, while the pointer is over the row, reveal or hide (secrets
// only), copy and delete. The row keeps nothing but its hover: the page does the
// revealing, copying and deleting when it hears the signals.
//
//     VarRow { varKey: "API_URL"; kind: "config"; value: "https://…"; revealed: null }
Item {
    id: row
    property string varKey
    // "config", "secret", "reference" or "template".
    property string kind: "config"
    // Empty for a secret: its value is in the vault, never here.
    property string value: ""
    property string note: ""
    // Null, or the secret's plain text while the page keeps it revealed.
    property var revealed: null
    // The gallery and tests show the hover look without a pointer: "hover".
    property string previewState: ""
    // The hover highlight follows the card's rounded corners at the card's ends; a page
    // that wraps its rows says where they stand.
    property bool roundTop: parent !== null && parent.objectName === "cardBody" && y <= 0.5
    property bool roundBottom: parent !== null && parent.objectName === "cardBody" && y + height >= parent.height - 0.5
    readonly property bool secret: kind === "secret"
    readonly property bool isRevealed: secret && revealed !== null && revealed !== undefined
    readonly property bool hovered: hoverWatch.hovered || previewState === "hover"
    readonly property string shownValue: secret ? (isRevealed ? String(revealed) : "\u2022".repeat(10)) : value

    signal revealToggled
    signal copyClicked
    signal deleteClicked

    implicitWidth: line.implicitWidth + 28
    implicitHeight: line.implicitHeight + 16

    HoverHandler {
        id: hoverWatch
    }

    EdgeRoundedRect {
        anchors.fill: parent
        color: row.hovered ? Palette.sunken : "transparent"
        radius: 10
        roundTop: row.roundTop
        roundBottom: row.roundBottom
    }

    RowLayout {
        id: line
        x: 14
        y: 8
        width: row.width - 28
        spacing: 12

        Text {
            id: keyText
            objectName: "varKey"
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
                visible: keyHover.hovered
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 6

            SymbolIcon {
                visible: row.secret
                name: "lock.fill"
                size: 9
                color: Palette.textTertiary
            }
            SelectableText {
                objectName: "varValue"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                clip: true
                wrapMode: TextEdit.NoWrap
                text: row.shownValue
                font: Typo.mono
                color: row.secret ? (row.isRevealed ? Palette.text : Palette.textTertiary) : Palette.textSecondary
                // The mask is no text to select or copy.
                selectByMouse: !row.secret || row.isRevealed
            }
        }
        HoverReveal {
            objectName: "varActions"
            revealed: row.hovered

            Row {
                spacing: 2

                IconButton {
                    objectName: "reveal"
                    visible: row.secret
                    systemName: row.isRevealed ? "eye.slash" : "eye"
                    help: row.isRevealed ? "Hide" : "Reveal (your password)"
                    onClicked: row.revealToggled()
                }
                IconButton {
                    objectName: "copy"
                    systemName: "doc.on.doc"
                    help: "Copy value"
                    onClicked: row.copyClicked()
                }
                IconButton {
                    objectName: "delete"
                    systemName: "trash"
                    help: "Delete"
                    onClicked: row.deleteClicked()
                }
            }
        }
    }
}
