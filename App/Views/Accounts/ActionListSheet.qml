import Lirm
import QtQuick
import QtQuick.Layouts

// A list of less frequent actions behind a gear button, with "Close".
//
//     ActionListSheet { title: "GitHub"; subtitle: "gh"; items: model.settingsItems() }
//
// `items` are maps of itemId, action, icon, title, detail ("" for none), destructive and
// disabled (ActionItem). It opens itself when made. Choosing an entry closes the list
// and 0.3 s later sends `chosen(action)`, so that a sheet the action opens comes up after
// the list has gone; `finished` follows (after the close, or after `chosen`). Close and
// Escape close it without choosing.
SheetScaffold {
    id: sheet
    property var items: []
    property string pendingAction: ""
    signal chosen(string action)
    signal finished

    width: 420
    iconColor: Palette.accent
    closable: false
    cancelButton: closeButton

    Component.onCompleted: open()
    onClosed: {
        if (pendingAction !== "") {
            runLater.start();
        } else {
            Qt.callLater(sheet.finished);
        }
    }

    function choose(action) {
        if (pendingAction !== "") {
            return;
        }
        pendingAction = action;
        close();
    }

    Timer {
        id: runLater
        interval: 300
        onTriggered: {
            sheet.chosen(sheet.pendingAction);
            sheet.finished();
        }
    }

    Block {
        objectName: "actionList"

        Repeater {
            model: sheet.items

            delegate: FillColumn {
                id: entry
                required property int index
                required property var modelData

                RowDivider {
                    objectName: "actionDivider"
                    visible: entry.index > 0
                    inset: 42
                }
                ActionListRow {
                    objectName: "action-" + entry.modelData.action
                    item: entry.modelData
                    onRun: sheet.choose(entry.modelData.action)
                }
            }
        }
    }

    buttons: [
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: closeButton
            objectName: "closeButton"
            text: "Close"
            onClicked: sheet.close()
        }
    ]
}
