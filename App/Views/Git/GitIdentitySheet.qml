import Lirm
import QtQuick
import QtQuick.Layouts

// The git identity of one GitHub account: the name and e-mail its commits get and the
// SSH key it pushes with, in every project folder whose binding picks the account.
//
//     GitIdentitySheet { accountId: "<id>" }
//
// It opens itself when made and sends `finished` after it closed. Save stores the
// three fields and closes; a refused value or a failing operation shows in red under
// the form and the sheet stays open. Cancel (Escape) drops what was typed. The hub is
// Hub.services.
SheetScaffold {
    id: sheet
    property string accountId
    readonly property alias model: sheetModel
    signal finished

    width: 540
    icon: "arrow.triangle.branch"
    iconColor: Palette.accent
    title: sheetModel.title
    subtitle: "Project folders bound to this account commit as this person and push with this key. "
              + "Vercel deploys a push only when the commit email belongs to a GitHub user on the Vercel team."
    closable: false
    defaultButton: saveButton
    cancelButton: cancelButton

    Component.onCompleted: open()
    onOpened: nameField.forceActiveFocus()
    onClosed: Qt.callLater(sheet.finished)

    GitIdentitySheetModel {
        id: sheetModel
        services: Hub.services
        accountId: sheet.accountId
    }

    FillColumn {
        spacing: 14

        RowLayout {
            spacing: 12

            FieldLabel {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignBottom
                label: "Name"

                LirmTextField {
                    id: nameField
                    objectName: "gitName"
                    focus: true
                    placeholderText: "Your Name"
                    text: sheetModel.name
                    Accessible.name: "Name"
                    onTextEdited: sheetModel.name = text
                }
            }
            FieldLabel {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignBottom
                label: "Email"

                LirmTextField {
                    objectName: "gitEmail"
                    placeholderText: sheetModel.emailPlaceholder
                    text: sheetModel.email
                    // A long address shows its start, not its end, until the user edits it.
                    onTextChanged: if (!activeFocus) cursorPosition = 0
                    Accessible.name: "Email"
                    onTextEdited: sheetModel.email = text
                }
            }
        }
        Item {
            implicitHeight: fillButton.implicitHeight

            LirmButton {
                id: fillButton
                objectName: "fillFromGitHub"
                compact: true
                text: "Fill from GitHub"
                enabled: !sheetModel.busy
                onClicked: sheetModel.fillFromGitHub()

                HoverHandler {
                    id: fillHover
                }
                HelpTip {
                    text: "Uses this account's GitHub name and its noreply email, which GitHub links to the account."
                    visible: fillHover.hovered
                }
            }
        }
        FieldLabel {
            label: "SSH key"
            hint: sheetModel.sshKeyHint

            RowLayout {
                spacing: 8

                LirmTextField {
                    objectName: "sshKey"
                    Layout.fillWidth: true
                    placeholderText: "~/.ssh/id_ed25519"
                    text: sheetModel.sshKey
                    onTextChanged: if (!activeFocus) cursorPosition = 0
                    Accessible.name: "SSH key"
                    onTextEdited: sheetModel.sshKey = text
                }
                LirmButton {
                    objectName: "chooseKey"
                    text: "Choose\u2026"
                    onClicked: sheetModel.chooseKey()
                }
                LirmButton {
                    objectName: "generateKey"
                    text: "Generate"
                    enabled: !sheetModel.busy
                    onClicked: sheetModel.generate()
                }
            }
        }
        Flow {
            objectName: "publicKeyRow"
            visible: sheetModel.showsPublicKey
            spacing: 8

            LirmButton {
                objectName: "copyPublicKey"
                compact: true
                text: "Copy public key"
                onClicked: sheetModel.copyPublicKey()
            }
            LirmButton {
                objectName: "addOnGitHub"
                compact: true
                text: "Add on GitHub"
                onClicked: sheetModel.addOnGitHub()
            }
            LirmButton {
                objectName: "testKey"
                compact: true
                text: "Test"
                enabled: !sheetModel.busy
                onClicked: sheetModel.test()
            }
        }
        Callout {
            objectName: "usedIn"
            icon: "folder"
            text: sheetModel.usedText
            color: sheetModel.used ? Palette.green : Palette.orange
        }
        SelectableText {
            objectName: "note"
            visible: sheetModel.note !== ""
            text: sheetModel.note
            font: Typo.small
            color: sheetModel.noteOK ? Palette.textSecondary : Palette.red
        }
        Item {
            visible: sheetModel.busy
            implicitHeight: 16

            SymbolIcon {
                objectName: "busy"
                width: 14
                height: 14
                name: "arrow.clockwise"
                size: 12
                color: Palette.textSecondary

                RotationAnimation on rotation {
                    running: sheetModel.busy
                    loops: Animation.Infinite
                    from: 0
                    to: 360
                    duration: 900
                }
            }
        }
    }

    buttons: [
        Text {
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: true
            text: "Writes to ~/.gitconfig (backup: ~/.gitconfig.lirm-backup)"
            font: Typo.caption
            color: Palette.textTertiary
            elide: Text.ElideRight
        },
        LirmButton {
            id: cancelButton
            objectName: "cancel"
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: saveButton
            objectName: "save"
            kind: LirmButton.Primary
            text: "Save"
            onClicked: {
                if (sheetModel.save()) {
                    sheet.close();
                }
            }
        }
    ]
}
