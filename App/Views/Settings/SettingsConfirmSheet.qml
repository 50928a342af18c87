import Lirm
import QtQuick
import QtQuick.Layouts

// A question before a step that is hard to take back: the title, an explanation, the
// dialog's Cancel and one button that confirms (`danger` draws it red). It opens
// itself when made; `confirmed` or `cancelled`, then `finished` after it closed.
SheetScaffold {
    id: sheet
    property string message: ""
    property string confirmText: "OK"
    property bool danger: false
    property bool answered: false
    signal confirmed
    signal cancelled
    signal finished

    width: 440
    icon: "exclamationmark.triangle.fill"
    iconColor: Palette.orange
    closable: false
    defaultButton: confirmButton
    cancelButton: cancelButton

    Component.onCompleted: open()
    onClosed: {
        if (!answered) {
            answered = true;
            sheet.cancelled();
        }
        Qt.callLater(sheet.finished);
    }

    Text {
        objectName: "confirmMessage"
        visible: sheet.message !== ""
        text: sheet.message
        textFormat: Text.MarkdownText
        font: Typo.body
        color: Palette.textSecondary
        wrapMode: Text.Wrap
    }

    buttons: [
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "confirmCancel"
            kind: LirmButton.Secondary
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: confirmButton
            objectName: "confirmAccept"
            kind: sheet.danger ? LirmButton.Danger : LirmButton.Primary
            text: sheet.confirmText
            onClicked: {
                sheet.answered = true;
                sheet.confirmed();
                sheet.close();
            }
        }
    ]
}
