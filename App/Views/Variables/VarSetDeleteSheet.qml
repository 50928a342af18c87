import Lirm
import QtQuick
import QtQuick.Layouts

// The confirmation before a variable set is deleted. `confirmed` follows Delete; Cancel
// and Escape only close it.
SheetScaffold {
    id: sheet
    property string setName
    signal confirmed

    width: 420
    icon: "trash"
    iconColor: Palette.red
    title: "Delete " + setName + "?"
    subtitle: "Its secret values are removed from the keyring."
    closable: false
    cancelButton: cancelButton

    buttons: [
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "deleteCancel"
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            objectName: "deleteConfirm"
            kind: LirmButton.Danger
            text: "Delete"
            onClicked: {
                sheet.close();
                sheet.confirmed();
            }
        }
    ]
}
