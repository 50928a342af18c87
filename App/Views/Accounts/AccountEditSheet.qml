import Lirm
import QtQuick
import QtQuick.Layouts

// The edit sheet of one account: name, shortcut, nicknames, login folder and its policy
// for AI agents.
//
//     AccountEditSheet { accountId: "<id>" }
//
// It opens itself when made and sends `finished` after it closed. Save writes the fields
// that were changed, in one update, and closes; after a moved login folder a login check
// runs on after the sheet closed. A refused save shows in red under the form and the
// sheet stays open with the edits. Cancel (Escape) drops them. The title keeps the
// reference the account had when the sheet opened. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string accountId
    readonly property alias model: sheetModel
    signal finished

    width: 520
    iconColor: Palette.accent
    title: sheetModel.title
    subtitle: sheetModel.subtitle
    closable: false
    defaultButton: saveButton
    cancelButton: cancelButton

    Component.onCompleted: open()
    onOpened: nameField.forceActiveFocus()
    onClosed: Qt.callLater(sheet.finished)

    AccountEditSheetModel {
        id: sheetModel
        services: Hub.services
        accountId: sheet.accountId
        onDone: sheet.close()
    }

    FillColumn {
        spacing: 18

        RowLayout {
            spacing: 12

            FieldLabel {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Name"

                LirmTextField {
                    id: nameField
                    objectName: "accountName"
                    focus: true
                    text: sheetModel.name
                    Accessible.name: "Name"
                    onTextEdited: sheetModel.name = text
                }
            }
            FieldLabel {
                Layout.preferredWidth: 150
                Layout.alignment: Qt.AlignTop
                label: "Shortcut"
                hint: "Type it in any terminal"

                LirmTextField {
                    objectName: "accountAlias"
                    mono: true
                    placeholderText: "cw"
                    text: sheetModel.alias
                    Accessible.name: "Shortcut"
                    onTextEdited: sheetModel.alias = text
                }
            }
        }
        FieldLabel {
            label: "Nicknames"
            hint: "Other names AI agents can use, comma separated"

            LirmTextField {
                objectName: "accountNicknames"
                placeholderText: "work, job"
                text: sheetModel.nicknames
                Accessible.name: "Nicknames"
                onTextEdited: sheetModel.nicknames = text
            }
        }
        FieldLabel {
            label: "Login folder"
            hint: "Where this account's login is saved. Point it at another folder to use the login there."

            RowLayout {
                spacing: 6

                LirmTextField {
                    objectName: "accountConfigDir"
                    Layout.fillWidth: true
                    mono: true
                    text: sheetModel.configDir
                    Accessible.name: "Login folder"
                    onTextEdited: sheetModel.configDir = text
                }
                LirmButton {
                    objectName: "chooseConfigDir"
                    text: "Choose\u2026"
                    onClicked: sheetModel.chooseFolder()
                }
                LirmButton {
                    id: resetButton
                    objectName: "resetConfigDir"
                    text: "Reset"
                    onClicked: sheetModel.resetConfigDir()

                    HelpTip {
                        visible: resetButton.showsHover
                        text: "Use Lirm's own folder for this account"
                    }
                }
            }
        }
        Hairline {}
        FieldLabel {
            label: "AI agents may use it"

            Item {
                implicitHeight: aiChoice.implicitHeight

                SegmentedChoice {
                    id: aiChoice
                    width: parent.width
                    objectName: "accountAi"
                    options: sheetModel.aiOptions
                    selection: sheetModel.ai
                    onPicked: value => sheetModel.ai = value
                }
            }
        }
        FieldLabel {
            label: "AI commands need approval"

            Item {
                implicitHeight: approveChoice.implicitHeight

                SegmentedChoice {
                    id: approveChoice
                    width: parent.width
                    objectName: "accountApprove"
                    options: sheetModel.approveOptions
                    selection: sheetModel.approve
                    onPicked: value => sheetModel.approve = value
                }
            }
        }
        FieldLabel {
            visible: sheetModel.showsRisky
            label: "Extra risky commands"
            hint: "Comma separated, e.g. deploy --prod"

            LirmTextField {
                objectName: "accountRisky"
                mono: true
                text: sheetModel.risky
                Accessible.name: "Extra risky commands"
                onTextEdited: sheetModel.risky = text
            }
        }
        FieldLabel {
            visible: sheetModel.showsFolders
            label: "AI agents may use it in"
            hint: "Empty: any folder. A folder includes its subfolders."

            AiFolderPicker {
                objectName: "aiFolderPicker"
                folders: sheetModel.aiFolders
                onEdited: list => sheetModel.aiFolders = list
            }
        }
        DialogSwitch {
            objectName: "accountProd"
            title: "Production account"
            hint: "Approvals need your password"
            isOn: sheetModel.prod
            onClicked: sheetModel.prod = isOn
        }
        Text {
            objectName: "accountError"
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
            id: cancelButton
            objectName: "cancel"
            kind: LirmButton.Secondary
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: saveButton
            objectName: "save"
            kind: LirmButton.Primary
            text: "Save"
            onClicked: sheetModel.save()
        }
    ]
}
