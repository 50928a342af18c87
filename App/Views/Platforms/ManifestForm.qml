import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The editable form of one platform manifest. Every edit goes straight into `draft`; the
// form saves nothing and checks nothing (its owner does both).
//
//     ManifestForm { draft: someManifestDraft; full: true }
//
// Properties:
//   draft (ManifestDraft): the manifest being edited; the owner makes it (e.g. the
//       editor sheet's model) and reads ManifestDraft::manifest() when it saves.
//   full (bool, default true): on, the rows "Env vars" (one per role, with an add row)
//       and "Ask first" (chips and a field); off, the single row "Token env var".
// Functions:
//   commit(): hands a "Commands" text still being edited to the draft. The field commits
//       by itself when its editing finishes (Return, focus moving on); an owner calls this
//       before it saves, so nothing typed is lost.
// The add-row texts (newRole, newEnv, newRisky) live as long as the form.
FillColumn {
    id: form
    property ManifestDraft draft: null
    property bool full: true
    property string newRole: ""
    property string newEnv: ""
    property string newRisky: ""

    function commit() {
        if (draft && commandsField.text !== draft.commandsText) {
            draft.commitCommands(commandsField.text);
        }
    }

    function addRole() {
        if (draft && draft.addRole(newRole, newEnv)) {
            newRole = "";
            newEnv = "";
        }
    }

    ManifestFormRow {
        label: "Name"

        LirmTextField {
            objectName: "manifestName"
            text: form.draft ? form.draft.displayName : ""
            Accessible.name: "Name"
            onTextEdited: form.draft.displayName = text
        }
    }
    ManifestFormRow {
        label: "Commands"
        hint: "Binary names, comma separated"

        LirmTextField {
            id: commandsField
            objectName: "manifestCommands"
            mono: true
            placeholderText: "wrangler"
            // Shown from the draft, stored only when the editing finishes: split per key, a
            // trailing comma would vanish under the cursor.
            text: form.draft ? form.draft.commandsText : ""
            Accessible.name: "Commands"
            onEditingFinished: form.commit()
        }
    }
    ManifestFormDivider {}
    ManifestFormRow {
        label: "Install"

        LirmTextField {
            objectName: "manifestInstall"
            mono: true
            placeholderText: "npm install -g \u2026"
            text: form.draft ? form.draft.install : ""
            Accessible.name: "Install"
            onTextEdited: form.draft.install = text
        }
    }
    ManifestFormRow {
        label: "Log in"

        LirmTextField {
            objectName: "manifestLogin"
            mono: true
            placeholderText: "tool login"
            text: form.draft ? form.draft.login : ""
            Accessible.name: "Log in"
            onTextEdited: form.draft.login = text
        }
    }
    ManifestFormRow {
        label: "Who am I"
        hint: "Prints the logged-in user; Lirm reads the name from it."

        LirmTextField {
            objectName: "manifestCheck"
            mono: true
            placeholderText: "tool whoami"
            text: form.draft ? form.draft.check : ""
            Accessible.name: "Who am I"
            onTextEdited: form.draft.check = text
        }
    }
    ManifestFormDivider {}
    ManifestFormRow {
        label: "Isolation"
        hint: form.draft ? form.draft.isolationHint : ""

        RowLayout {
            spacing: 8

            Dropdown {
                objectName: "manifestIsolation"
                Layout.preferredWidth: 180
                Layout.alignment: Qt.AlignVCenter
                compact: true
                options: form.draft ? form.draft.isolationOptions : []
                selection: form.draft ? form.draft.isolationMethod : ""
                onPicked: value => form.draft.isolationMethod = value
            }
            LirmTextField {
                objectName: "manifestIsolationEnv"
                visible: form.draft !== null && form.draft.isolationMethod === "env"
                Layout.fillWidth: true
                mono: true
                placeholderText: "TOOL_CONFIG_DIR"
                text: form.draft ? form.draft.isolationEnv : ""
                Accessible.name: "Config folder env var"
                onTextEdited: form.draft.isolationEnv = text
            }
            LirmTextField {
                objectName: "manifestIsolationFlag"
                visible: form.draft !== null && form.draft.isolationMethod === "flag"
                Layout.fillWidth: true
                mono: true
                placeholderText: "--config"
                text: form.draft ? form.draft.isolationFlag : ""
                Accessible.name: "Config folder flag"
                onTextEdited: form.draft.isolationFlag = text
            }
            Item {
                visible: form.draft === null
                         || (form.draft.isolationMethod !== "env" && form.draft.isolationMethod !== "flag")
                Layout.fillWidth: true
            }
        }
    }
    ManifestFormDivider {}
    ManifestFormRow {
        visible: form.full
        label: "Env vars"
        hint: "What Lirm sets for each account. \"token\" holds the pasted token."

        FillColumn {
            spacing: 6

            Repeater {
                model: form.draft ? form.draft.roles : []

                delegate: RowLayout {
                    id: roleRow
                    required property var modelData
                    objectName: "role-" + modelData.role
                    spacing: 8

                    Text {
                        Layout.preferredWidth: 90
                        text: roleRow.modelData.role
                        font: Typo.mono
                        color: Palette.textSecondary
                        elide: Text.ElideRight
                    }
                    SymbolIcon {
                        name: "arrow.right"
                        size: 9
                        color: Palette.textTertiary
                    }
                    LirmTextField {
                        Layout.fillWidth: true
                        mono: true
                        placeholderText: "ENV_VAR"
                        text: roleRow.modelData.variable
                        Accessible.name: roleRow.modelData.role + " env var"
                        onTextEdited: form.draft.setRoleVariable(roleRow.modelData.role, text)
                    }
                    IconButton {
                        systemName: "minus.circle"
                        help: "Remove"
                        tint: Palette.textSecondary
                        onClicked: form.draft.removeRole(roleRow.modelData.role)
                    }
                }
            }
            RowLayout {
                spacing: 8

                LirmTextField {
                    objectName: "newRole"
                    Layout.preferredWidth: 90
                    mono: true
                    placeholderText: "role"
                    text: form.newRole
                    Accessible.name: "New role"
                    onTextEdited: form.newRole = text
                }
                SymbolIcon {
                    name: "arrow.right"
                    size: 9
                    color: Palette.textTertiary
                }
                LirmTextField {
                    objectName: "newEnv"
                    Layout.fillWidth: true
                    mono: true
                    placeholderText: "ENV_VAR"
                    text: form.newEnv
                    Accessible.name: "New env var"
                    onTextEdited: form.newEnv = text
                }
                IconButton {
                    objectName: "addRole"
                    systemName: "plus.circle"
                    help: "Add"
                    tint: Palette.text
                    onClicked: form.addRole()
                }
            }
        }
    }
    ManifestFormDivider {
        visible: form.full
    }
    ManifestFormRow {
        visible: form.full
        label: "Ask first"
        // In line with the first row of chips when there are any, else with the field.
        labelHeight: riskyChips.visible ? 22 : 32
        hint: "An AI agent needs your OK before running these."

        FillColumn {
            spacing: 8

            FlowLayout {
                id: riskyChips
                objectName: "riskyChips"
                visible: form.draft !== null && form.draft.risky.length > 0
                spacing: 5

                Repeater {
                    model: form.draft ? form.draft.risky : []

                    delegate: Rectangle {
                        id: chip
                        required property string modelData
                        implicitWidth: chipRow.implicitWidth + 16
                        implicitHeight: chipRow.implicitHeight + 6
                        radius: 6
                        color: Palette.sunken
                        border.width: 1
                        border.color: Palette.border

                        Row {
                            id: chipRow
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: chip.modelData
                                font: Typo.mono
                                color: Palette.text
                            }
                            T.AbstractButton {
                                anchors.verticalCenter: parent.verticalCenter
                                implicitWidth: 12
                                implicitHeight: 12
                                hoverEnabled: false
                                focusPolicy: Qt.NoFocus
                                Accessible.name: "Remove " + chip.modelData
                                onClicked: form.draft.removeRisky(chip.modelData)

                                contentItem: SymbolIcon {
                                    name: "xmark"
                                    size: 8
                                    color: Palette.text
                                }
                            }
                        }
                    }
                }
            }
            LirmTextField {
                objectName: "newRisky"
                mono: true
                placeholderText: "Add a command, e.g. deploy --prod"
                text: form.newRisky
                Accessible.name: "Add a command"
                onTextEdited: form.newRisky = text
                // Return adds what was typed; on a blank field it goes on to the sheet's
                // default button.
                Keys.onReturnPressed: event => riskyReturn(event)
                Keys.onEnterPressed: event => riskyReturn(event)

                function riskyReturn(event) {
                    const typed = form.newRisky;
                    form.newRisky = "";
                    if (typed.trim() === "") {
                        event.accepted = false;
                        return;
                    }
                    form.draft.addRisky(typed);
                    event.accepted = true;
                }
            }
        }
    }
    ManifestFormRow {
        visible: !form.full
        label: "Token env var"

        LirmTextField {
            objectName: "manifestTokenEnv"
            mono: true
            placeholderText: "TOOL_TOKEN"
            text: form.draft ? form.draft.tokenEnv : ""
            Accessible.name: "Token env var"
            onTextEdited: form.draft.tokenEnv = text
        }
    }
}
