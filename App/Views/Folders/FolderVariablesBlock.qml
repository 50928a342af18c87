import Lirm
import QtQuick
import QtQuick.Layouts

// The "Variables" card of the folder binding editor: the variables of the folder's own
// set (secrets masked until revealed), the binding's inline variables, and a row that
// adds a variable to the folder's own set, plain or as a secret in the keyring.
Block {
    id: block
    required property BindingEditorModel editor

    objectName: "variablesBlock"
    title: "Variables"

    Repeater {
        model: block.editor.ownVars

        delegate: FillColumn {
            id: entry
            required property string varKey
            required property string kind
            required property string value
            required property string note
            required property var revealed

            VarRow {
                objectName: "ownVar-" + entry.varKey
                varKey: entry.varKey
                kind: entry.kind
                value: entry.value
                note: entry.note
                revealed: entry.revealed
                onRevealToggled: block.editor.toggleReveal(entry.varKey)
                onCopyClicked: block.editor.copyValue(entry.varKey)
                onDeleteClicked: block.editor.deleteVar(entry.varKey)
            }
            RowDivider {
                inset: 14
            }
        }
    }
    Repeater {
        model: block.editor.inlineVars

        delegate: FillColumn {
            id: inlineEntry
            required property string varKey
            required property string value

            FolderVarRow {
                objectName: "inlineVar-" + inlineEntry.varKey
                varKey: inlineEntry.varKey
                value: inlineEntry.value
                onRemoveClicked: block.editor.removeInline(inlineEntry.varKey)
            }
            RowDivider {
                inset: 14
            }
        }
    }
    Item {
        objectName: "addRow"
        implicitHeight: addLine.implicitHeight + 18

        RowLayout {
            id: addLine
            x: 14
            y: 9
            width: parent.width - 28
            spacing: 12

            LirmTextField {
                id: keyField
                objectName: "newKey"
                Layout.preferredWidth: 200
                placeholderText: "NEW_KEY"
                font: Typo.monoMedium
                text: block.editor.newKey
                onTextEdited: block.editor.newKey = text
                Accessible.name: "New key"
            }
            LirmTextField {
                id: valueField
                objectName: "newValue"
                Layout.fillWidth: true
                mono: true
                echoMode: block.editor.secret ? TextInput.Password : TextInput.Normal
                placeholderText: block.editor.secret ? "secret value" : "value"
                text: block.editor.newValue
                onTextEdited: block.editor.newValue = text
                Accessible.name: "New value"
                Keys.onReturnPressed: event => {
                    block.editor.addVar();
                    event.accepted = true;
                }
                Keys.onEnterPressed: event => {
                    block.editor.addVar();
                    event.accepted = true;
                }
            }
            IconButton {
                objectName: "lockToggle"
                systemName: block.editor.secret ? "lock.fill" : "lock.open"
                tint: block.editor.secret ? Palette.text : Palette.textTertiary
                help: block.editor.secret ? "Secret: kept in your keyring, hidden from AI"
                                          : "Plain value. Click the lock to make it a secret."
                onClicked: block.editor.secret = !block.editor.secret
            }
            LirmButton {
                objectName: "addVariable"
                compact: true
                text: "Add"
                enabled: block.editor.canAdd
                onClicked: block.editor.addVar()
            }
        }
    }
}
