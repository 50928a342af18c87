import Lirm
import QtQuick
import QtQuick.Layouts

// The confirmation before the accounts page removes something: a title, a message, Cancel
// (Escape) and the destructive button (Return, only while it is enabled: `busy` disables
// it). It opens itself when made; the button sends `confirmed` and closes; `finished`
// follows the close.
//
//     AccountsConfirmSheet { title: "Remove GitHub?"; actionText: "Remove" }
SheetScaffold {
    id: sheet
    property string message: ""
    property string actionText: "Remove"
    property bool busy: false
    signal confirmed
    signal finished

    width: 440
    icon: "trash"
    iconColor: Palette.red
    subtitle: message
    closable: false
    defaultButton: confirmButton
    cancelButton: cancelButton

    Component.onCompleted: open()
    onClosed: Qt.callLater(sheet.finished)

    buttons: [
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "cancel"
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: confirmButton
            objectName: "confirm"
            kind: LirmButton.Danger
            text: sheet.actionText
            enabled: !sheet.busy
            onClicked: {
                sheet.confirmed();
                sheet.close();
            }
        }
    ]
}
