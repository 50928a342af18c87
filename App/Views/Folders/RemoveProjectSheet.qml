import Lirm
import QtQuick
import QtQuick.Layouts

// The question before a project is removed from Lirm. `confirmed` follows Remove; Cancel
// and Escape only close it. The folder, its `.lirm.toml` and its variables stay.
SheetScaffold {
    id: sheet
    property string folderName
    signal confirmed

    width: 420
    icon: "trash"
    iconColor: Palette.red
    title: "Remove " + folderName + " from Lirm?"
    subtitle: "Lirm forgets this folder's accounts and settings. The folder, its .lirm.toml and its variables stay."
    closable: false
    cancelButton: cancelButton

    buttons: [
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "removeCancel"
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: removeButton
            objectName: "removeConfirm"
            kind: LirmButton.Danger
            text: "Remove"
            onClicked: {
                sheet.close();
                sheet.confirmed();
            }
        }
    ]
}
