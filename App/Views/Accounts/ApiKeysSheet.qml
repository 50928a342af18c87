import Lirm
import QtQuick
import QtQuick.Layouts

// The API keys of one account: the stored keys, their removal (asked first), and a new key
// with its access kind and, for a platform with several secret roles, what it is used as.
//
//     ApiKeysSheet { accountId: "<id>" }
//
// It opens itself when made and sends `finished` after it closed. "Save key" stores the
// key and closes while the login check runs on; a failure shows in red under the form.
// A failed removal shows there too and the key stays listed. Escape closes; Return saves
// while "Save key" is enabled. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string accountId
    readonly property alias model: sheetModel
    signal finished

    width: 500
    iconColor: Palette.accent
    title: sheetModel.title
    subtitle: "A key works instead of the browser login: for scripts, CI, or to give AI agents read-only access. "
              + "Keys stay in your keyring."
    closable: false
    defaultButton: saveButton
    cancelButton: closeButton

    Component.onCompleted: open()
    onOpened: {
        sheetModel.appear();
        keyField.forceActiveFocus();
    }
    onClosed: Qt.callLater(sheet.finished)

    ApiKeysSheetModel {
        id: sheetModel
        services: Hub.services
        accountId: sheet.accountId
        onDone: sheet.close()
    }

    FillColumn {
        spacing: 18

        Block {
            objectName: "keyList"
            visible: sheetModel.hasKeys

            Repeater {
                model: sheetModel.keys

                delegate: FillColumn {
                    id: keyRow
                    required property int index
                    required property string credentialId
                    required property string access
                    required property string roleLabel
                    required property string fingerprint
                    readonly property bool confirming: sheetModel.confirmingId === credentialId

                    RowDivider {
                        visible: keyRow.index > 0
                        inset: 14
                    }
                    RowStyle {
                        objectName: "key-" + keyRow.credentialId
                        hoverable: false

                        RowLayout {
                            spacing: 10

                            SymbolIcon {
                                name: "key.fill"
                                size: 11
                                color: Palette.textTertiary
                            }
                            Text {
                                text: keyRow.access
                                font: Typo.bodyMedium
                                color: Palette.text
                            }
                            Pill {
                                text: keyRow.roleLabel
                                color: Palette.textSecondary
                            }
                            Text {
                                visible: !keyRow.confirming
                                text: keyRow.fingerprint
                                font: Typo.mono
                                color: Palette.textTertiary
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Text {
                                visible: keyRow.confirming
                                text: "Delete this key?"
                                font: Typo.small
                                color: Palette.textSecondary
                                horizontalAlignment: Text.AlignRight
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            LirmButton {
                                objectName: "keep"
                                visible: keyRow.confirming
                                kind: LirmButton.Ghost
                                compact: true
                                text: "Keep"
                                onClicked: sheetModel.keepKey()
                            }
                            LirmButton {
                                objectName: keyRow.confirming ? "confirmDelete" : "delete"
                                kind: keyRow.confirming ? LirmButton.Danger : LirmButton.Ghost
                                compact: true
                                text: "Delete"
                                Accessible.name: keyRow.confirming ? "Delete this key" : "Delete"
                                onClicked: keyRow.confirming ? sheetModel.confirmDelete()
                                                             : sheetModel.askDelete(keyRow.credentialId)
                            }
                        }
                    }
                }
            }
        }
        FieldLabel {
            label: sheetModel.keyLabel

            LirmTextField {
                id: keyField
                objectName: "newKey"
                focus: true
                mono: true
                echoMode: TextInput.Password
                placeholderText: "Paste key"
                text: sheetModel.token
                Accessible.name: sheetModel.keyLabel
                onTextEdited: sheetModel.token = text
            }
        }
        FieldLabel {
            label: "Access"

            SegmentedChoice {
                objectName: "keyAccess"
                options: [{value: "full", label: "Full access"}, {value: "read-only", label: "Read-only"}]
                selection: sheetModel.kind
                onPicked: value => sheetModel.kind = value
            }
        }
        FieldLabel {
            objectName: "usedAs"
            visible: sheetModel.showsRoles
            label: "Used as"

            SegmentedChoice {
                objectName: "keyRole"
                options: sheetModel.roleOptions
                selection: sheetModel.role
                onPicked: value => sheetModel.role = value
            }
        }
        Text {
            objectName: "keysError"
            visible: sheetModel.error !== ""
            text: sheetModel.error
            font: Typo.small
            color: Palette.red
            wrapMode: Text.Wrap
        }
    }

    buttons: [
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: closeButton
            objectName: "close"
            kind: LirmButton.Secondary
            text: "Close"
            onClicked: sheet.close()
        },
        LirmButton {
            id: saveButton
            objectName: "saveKey"
            kind: LirmButton.Primary
            text: "Save key"
            enabled: sheetModel.canSave
            onClicked: sheetModel.save()
        }
    ]
}
