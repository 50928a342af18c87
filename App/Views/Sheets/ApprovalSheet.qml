import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The sheet that approves or denies one waiting request of the approval center.
//
//     ApprovalSheet { requestId: "<id>" }
//
// It opens itself when made and closes itself once its request has left the center's
// pending list (answered here or elsewhere, auto-approved, timed out); `finished` follows
// the close, so the window can drop it and make a fresh sheet for the next id
// (PendingSheetsModel). Escape denies; Return approves once Approve is armed, a second
// after the sheet appeared. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string requestId
    readonly property alias model: sheetModel
    signal finished

    width: 520
    icon: sheetModel.icon
    iconColor: sheetModel.biometric ? Palette.red : Palette.orange
    title: sheetModel.title
    subtitle: sheetModel.reason
    closable: false
    defaultButton: approveButton
    cancelButton: denyButton

    Component.onCompleted: open()
    // Later, not inside the answer: the window may drop this sheet when it is told.
    onClosed: Qt.callLater(sheet.finished)

    ApprovalSheetModel {
        id: sheetModel
        services: Hub.services
        requestId: sheet.requestId
        onAnswered: sheet.close()
    }

    FillColumn {
        spacing: 14

        Rectangle {
            objectName: "approvalCommand"
            visible: sheetModel.hasCommand
            implicitHeight: commandText.implicitHeight + 24
            radius: 10
            color: Palette.terminalBackground
            // In the dark appearance the terminal's black is close to the sheet's own.
            border.width: Palette.dark ? 1 : 0
            border.color: Palette.border

            SelectableText {
                id: commandText
                x: 12
                y: 12
                width: parent.width - 24
                text: sheetModel.command
                font: Typo.monoMedium
                color: Palette.terminalForeground
                wrapMode: TextEdit.WrapAnywhere
            }
        }
        FillColumn {
            spacing: 4
            visible: sheetModel.accounts !== "" || sheetModel.folder !== ""

            ApprovalDetailRow {
                objectName: "approvalAccount"
                visible: sheetModel.accounts !== ""
                label: "Account"
                value: sheetModel.accounts
            }
            ApprovalDetailRow {
                objectName: "approvalFolder"
                visible: sheetModel.folder !== ""
                label: "Folder"
                value: sheetModel.folder
            }
        }
        Text {
            objectName: "approvalMessage"
            visible: sheetModel.message !== ""
            text: sheetModel.message
            font: Typo.small
            color: Palette.red
            wrapMode: Text.Wrap
        }
    }

    buttons: [
        Row {
            visible: sheetModel.biometric
            spacing: 5
            Layout.alignment: Qt.AlignVCenter

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "touchid"
                size: 12
                color: Palette.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: sheetModel.authenticating ? "Waiting for your password…" : "Needs your password"
                font: Typo.small
                color: Palette.textSecondary
            }
        },
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: approveForButton
            objectName: "approveFor"
            visible: sheetModel.offersAutoApprove
            kind: LirmButton.Ghost
            text: "Approve for…"
            enabled: sheetModel.canApprove
            Accessible.description: approveForTip.text
            onClicked: approveForMenu.popup(approveForButton, 0, approveForButton.height + 4)

            HelpTip {
                id: approveForTip
                visible: approveForButton.showsHover
                text: "Approve this and every next request without asking. Production accounts still ask."
            }
            LirmMenu {
                id: approveForMenu

                LirmMenuItem {
                    text: "15 minutes"
                    onTriggered: sheetModel.approveFor(text)
                }
                LirmMenuItem {
                    text: "1 hour"
                    onTriggered: sheetModel.approveFor(text)
                }
                LirmMenuItem {
                    text: "Until Lirm quits"
                    checkable: true
                    checked: sheetModel.autoMode === "session"
                    onTriggered: sheetModel.approveFor(text)
                }
                T.MenuSeparator {
                    implicitHeight: 9
                    contentItem: Rectangle {
                        implicitHeight: 1
                        color: Palette.border
                    }
                }
                LirmMenuItem {
                    text: "Always"
                    checkable: true
                    checked: sheetModel.autoMode === "always"
                    onTriggered: sheetModel.approveFor(text)
                }
            }
        },
        LirmButton {
            id: denyButton
            objectName: "deny"
            kind: LirmButton.Secondary
            text: "Deny"
            enabled: sheetModel.pending
            onClicked: sheetModel.deny()
        },
        LirmButton {
            id: approveButton
            objectName: "approve"
            kind: LirmButton.Primary
            text: "Approve"
            enabled: sheetModel.canApprove
            onClicked: sheetModel.approve()
        }
    ]
}
