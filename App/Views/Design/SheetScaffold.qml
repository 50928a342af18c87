import Lirm
import QtQuick
import QtQuick.Templates as T

// A modal sheet: SheetLayout in a popup of `width` (margins included) over a dimmed
// window. It never closes by a click outside. Return presses `defaultButton` and Escape
// `cancelButton`, each only while that button is enabled; without a cancel button Escape
// closes a `closable` sheet. Sheets that answer a waiting request make those two buttons
// the positive and the negative answer.
T.Popup {
    id: sheet
    property string icon: ""
    property color iconColor: Palette.accent
    property string title
    property string subtitle: ""
    property bool closable: false
    property T.AbstractButton defaultButton: null
    property T.AbstractButton cancelButton: null
    default property alias content: layout.content
    property alias buttons: layout.buttons

    function pressDefault() {
        if (defaultButton && defaultButton.enabled && defaultButton.visible) {
            defaultButton.clicked();
        }
    }
    function pressCancel() {
        if (cancelButton) {
            if (cancelButton.enabled && cancelButton.visible) {
                cancelButton.clicked();
            }
        } else if (closable) {
            close();
        }
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: 480
    implicitHeight: layout.implicitHeight
    padding: 0
    modal: true
    focus: true
    closePolicy: T.Popup.NoAutoClose

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, Palette.dark ? 0.5 : 0.25)
    }

    background: Item {
        Elevated {
            anchors.fill: parent
            cornerRadius: 12
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Palette.surface
            border.width: Palette.dark ? 1 : 0
            border.color: Palette.border
        }
    }

    contentItem: FocusScope {
        focus: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                sheet.pressDefault();
                event.accepted = true;
            } else if (event.key === Qt.Key_Escape) {
                sheet.pressCancel();
                event.accepted = true;
            }
        }

        SheetLayout {
            id: layout
            width: parent.width
            icon: sheet.icon
            iconColor: sheet.iconColor
            title: sheet.title
            subtitle: sheet.subtitle
            closable: sheet.closable
            onCloseRequested: sheet.close()
        }
    }
}
