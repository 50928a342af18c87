import Lirm
import QtQuick
import QtQuick.Templates as T

// A standard row (RowStyle) that is itself the button: a click, or Space or Return while
// it has the keyboard, sends `clicked`, and Tab reaches it with the focus ring on its
// edge. For list rows that act as a whole; rows with their own buttons stay RowStyle.
T.AbstractButton {
    id: control
    default property Item rowContent
    property bool hoverable: true

    focusPolicy: Qt.StrongFocus
    hoverEnabled: false
    padding: 0
    implicitWidth: style.implicitWidth
    implicitHeight: style.implicitHeight
    Accessible.role: Accessible.Button
    // Space is the button's own key; Return and Enter act the same, as in a list.
    Keys.onReturnPressed: event => {
        control.clicked();
        event.accepted = true;
    }
    Keys.onEnterPressed: event => {
        control.clicked();
        event.accepted = true;
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    FocusHalo {
        radius: 10
    }

    contentItem: RowStyle {
        id: style
        hoverable: control.hoverable
        rowContent: control.rowContent
    }
}
