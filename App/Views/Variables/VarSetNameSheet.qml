import Lirm
import QtQuick
import QtQuick.Layouts

// A small sheet that asks for one name: the rename of a variable set and the name of a
// new one. `accepted` carries the text as typed; both buttons close the sheet. Return
// presses the action button, Escape Cancel.
SheetScaffold {
    id: sheet
    property string label: "Name"
    property string actionText: "OK"
    property alias text: nameField.text
    signal accepted(string text)

    width: 400
    closable: false
    defaultButton: actionButton
    cancelButton: cancelButton

    onOpened: {
        nameField.forceActiveFocus();
        nameField.selectAll();
    }

    FieldLabel {
        label: sheet.label

        LirmTextField {
            id: nameField
            objectName: "nameField"
            focus: true
            Accessible.name: sheet.label
            Keys.onReturnPressed: event => {
                sheet.pressDefault();
                event.accepted = true;
            }
            Keys.onEnterPressed: event => {
                sheet.pressDefault();
                event.accepted = true;
            }
        }
    }

    buttons: [
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "nameCancel"
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: actionButton
            objectName: "nameAccept"
            kind: LirmButton.Primary
            text: sheet.actionText
            onClicked: {
                const typed = nameField.text;
                sheet.close();
                sheet.accepted(typed);
            }
        }
    ]
}
