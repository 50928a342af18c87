import Lirm
import QtQuick
import QtQuick.Layouts

// The sheet that takes one secret value for a waiting prompt of the secret-prompt center.
//
//     SecretPromptSheet { promptId: "<id>" }
//
// It opens itself when made and closes itself once its prompt has left the center's
// pending list (saved, cancelled, timed out, or answered elsewhere); `finished` follows
// the close, so the window can drop it. The text typed so far is kept by the center under
// the prompt's id: a sheet made again for the same prompt (after an approval took its
// place) shows it. Escape cancels; Return in the field saves, and on a blank field ends
// the prompt with no value. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string promptId
    readonly property alias model: sheetModel
    signal finished

    width: 480
    icon: "key.fill"
    iconColor: Palette.accent
    title: sheetModel.title
    subtitle: sheetModel.message
    closable: false
    defaultButton: saveButton
    cancelButton: cancelAnswer

    Component.onCompleted: open()
    onOpened: valueField.forceActiveFocus()
    // Later, not inside the answer: the window may drop this sheet when it is told.
    onClosed: Qt.callLater(sheet.finished)

    SecretPromptSheetModel {
        id: sheetModel
        services: Hub.services
        promptId: sheet.promptId
        onAnswered: sheet.close()
    }

    FillColumn {
        spacing: 10

        LirmTextField {
            id: valueField
            objectName: "secretValue"
            focus: true
            mono: false
            echoMode: TextInput.Password
            placeholderText: "Paste value"
            text: sheetModel.value
            enabled: sheetModel.pending
            Accessible.name: "Secret value"
            onTextEdited: sheetModel.value = text
            // Return here is the prompt's answer even while Save is disabled: a blank
            // field ends it with no value, as Cancel does.
            Keys.onReturnPressed: event => {
                sheetModel.submit();
                event.accepted = true;
            }
            Keys.onEnterPressed: event => {
                sheetModel.submit();
                event.accepted = true;
            }
        }
        Item {
            objectName: "agentNotice"
            visible: sheetModel.fromAgent
            implicitHeight: agentText.implicitHeight

            SymbolIcon {
                y: (agentMetrics.height - height) / 2
                name: "eye.slash"
                size: 12
                color: Palette.textSecondary
            }
            FontMetrics {
                id: agentMetrics
                font: Typo.small
            }
            Text {
                id: agentText
                x: 20
                width: parent.width - x
                wrapMode: Text.Wrap
                text: "An AI agent asked for this. It only learns that a value was saved, never the value."
                font: Typo.small
                color: Palette.textSecondary
            }
        }
    }

    buttons: [
        Row {
            spacing: 5
            Layout.alignment: Qt.AlignVCenter

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.fill"
                size: 12
                color: Palette.textTertiary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Stored in your keyring"
                font: Typo.small
                color: Palette.textTertiary
            }
        },
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelAnswer
            objectName: "cancel"
            kind: LirmButton.Secondary
            text: "Cancel"
            enabled: sheetModel.pending
            onClicked: sheetModel.cancel()
        },
        LirmButton {
            id: saveButton
            objectName: "save"
            kind: LirmButton.Primary
            text: "Save to keyring"
            enabled: sheetModel.canSave
            onClicked: sheetModel.submit()
        }
    ]
}
