import Lirm
import QtQuick
import QtQuick.Layouts

// A new account of one platform from a pasted API key instead of the browser login.
//
//     PasteTokenSheet { platformId: "gh"; initialName: "" }
//
// It opens itself when made and sends `finished` after it closed. Save makes the account,
// stores the key and checks it ("Checking…"); it closes on success and shows the failure
// in red otherwise, keeping what was typed. Cancel (Escape) closes at once, also during a
// check, which then removes the account it was making. Return saves while Save is
// enabled. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string platformId
    property string initialName
    readonly property alias model: sheetModel
    signal finished

    width: 460
    iconColor: Palette.accent
    title: sheetModel.title
    subtitle: "Use a key instead of the browser login. It goes to your keyring, then Lirm checks who it belongs to."
    closable: false
    defaultButton: saveButton
    cancelButton: cancelButton

    Component.onCompleted: open()
    onOpened: tokenField.forceActiveFocus()
    onClosed: Qt.callLater(sheet.finished)

    PasteTokenSheetModel {
        id: sheetModel
        services: Hub.services
        platformId: sheet.platformId
        initialName: sheet.initialName
        onDone: sheet.close()
    }

    FillColumn {
        spacing: 12

        FieldLabel {
            label: "Name"
            hint: "Optional. Taken from the check if empty."

            LirmTextField {
                objectName: "pasteName"
                placeholderText: "work"
                text: sheetModel.name
                Accessible.name: "Name"
                onTextEdited: sheetModel.name = text
            }
        }
        FieldLabel {
            label: "API key"
            hint: sheetModel.keyHint

            LirmTextField {
                id: tokenField
                objectName: "pasteKey"
                focus: true
                mono: true
                echoMode: TextInput.Password
                placeholderText: "Paste key"
                text: sheetModel.token
                Accessible.name: "API key"
                onTextEdited: sheetModel.token = text
            }
        }
        FieldLabel {
            label: "Access"

            SegmentedChoice {
                objectName: "pasteAccess"
                options: [{value: "full", label: "Full access"}, {value: "read-only", label: "Read-only"}]
                selection: sheetModel.kind
                onPicked: value => sheetModel.kind = value
            }
        }
        Text {
            objectName: "pasteError"
            visible: sheetModel.error !== ""
            text: sheetModel.error
            font: Typo.small
            color: Palette.red
            wrapMode: Text.Wrap
        }
    }

    buttons: [
        Row {
            objectName: "checking"
            visible: sheetModel.busy
            spacing: 6
            Layout.alignment: Qt.AlignVCenter

            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16

                SymbolIcon {
                    anchors.centerIn: parent
                    name: "arrow.clockwise"
                    size: 13
                    color: Palette.textSecondary

                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 1000
                        loops: Animation.Infinite
                        running: sheetModel.busy
                    }
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Checking\u2026"
                font: Typo.small
                color: Palette.textSecondary
            }
        },
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "cancel"
            kind: LirmButton.Secondary
            text: "Cancel"
            onClicked: sheetModel.cancel()
        },
        LirmButton {
            id: saveButton
            objectName: "save"
            kind: LirmButton.Primary
            text: "Save"
            enabled: sheetModel.canSave
            onClicked: sheetModel.save()
        }
    ]
}
