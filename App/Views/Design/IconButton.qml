import Lirm
import QtQuick
import QtQuick.Templates as T

// A 26 by 26 button showing one symbol in `tint`, with the tooltip `help` and a
// `Palette.hover` square while the pointer is over it.
T.AbstractButton {
    id: control
    property string systemName
    property string help
    property color tint: Palette.textSecondary
    // The gallery shows the hover look without a pointer: "hover".
    property string previewState: ""
    readonly property bool showsHover: hoverWatch.hovered || previewState === "hover"

    hoverEnabled: false
    padding: 0
    implicitWidth: 26
    implicitHeight: 26
    width: 26
    height: 26
    Accessible.role: Accessible.Button
    Accessible.name: help

    HoverHandler {
        id: hoverWatch
    }

    FocusHalo {
        radius: 6
    }

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            name: control.systemName
            size: 12
            color: control.tint
        }
    }
    background: Rectangle {
        radius: 6
        color: control.showsHover ? Palette.hover : "transparent"
    }

    HelpTip {
        text: control.help
        visible: hoverWatch.hovered && control.help !== ""
    }
}
