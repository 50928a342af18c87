import Lirm
import QtQuick
import QtQuick.Templates as T

// The "more" button of rows and headers: an ellipsis in a 26 point square that opens a
// menu of the LirmMenuItem children it is given.
T.AbstractButton {
    id: control
    default property alias items: menu.contentData

    hoverEnabled: false
    padding: 0
    implicitWidth: 26
    implicitHeight: 26
    width: 26
    height: 26
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: "More"

    onClicked: menu.opened ? menu.close() : menu.popup(control, 0, control.height + 2)

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            name: "ellipsis"
            size: 12
            color: Palette.textSecondary
        }
    }

    LirmMenu {
        id: menu
    }
}
