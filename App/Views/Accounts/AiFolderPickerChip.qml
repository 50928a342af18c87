import Lirm
import QtQuick
import QtQuick.Templates as T

// One folder of the AI folder picker: a folder symbol, the folder's last path component
// and a remove cross on a 24 high accent capsule; the full path (with "~") is its
// tooltip. The capsule sits centred in the height of the picker's compact "Add" button, so
// a row of chips and the button line up.
Item {
    id: chip
    property string name
    property string tip
    signal removeClicked

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 26

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 24
        radius: height / 2
        color: Palette.faded(Palette.accent, 0.12)
    }

    HoverHandler {
        id: hoverWatch
    }
    HelpTip {
        text: chip.tip
        visible: hoverWatch.hovered && chip.tip !== ""
    }

    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "folder.fill"
            size: 9
            color: Palette.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.name
            font: Typo.system(11, Font.Medium)
            color: Palette.accent
        }
        T.AbstractButton {
            objectName: "removeFolder"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 12
            implicitHeight: 12
            hoverEnabled: false
            focusPolicy: Qt.NoFocus
            Accessible.name: "Remove"
            onClicked: chip.removeClicked()

            contentItem: SymbolIcon {
                name: "xmark"
                size: 8
                color: Palette.accent
            }
        }
    }
}
