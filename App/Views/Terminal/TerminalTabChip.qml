import Lirm
import QtQuick

// One tab's chip in the terminal dock: a running dot (green while the process runs, grey
// once it ended), the title and a close button. A tap anywhere else selects the tab.
Item {
    id: chip
    required property string title
    required property bool running
    required property bool selected
    signal select
    signal close

    implicitWidth: content.implicitWidth + 18
    implicitHeight: content.implicitHeight + 8
    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.selected: selected

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: chip.selected ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
    }

    // Mouse areas rather than tap handlers: the close button's takes the press, so a tap on
    // it never selects the tab as well.
    MouseArea {
        anchors.fill: parent
        onClicked: chip.select()
    }

    Row {
        id: content
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Rectangle {
            objectName: "runningDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: chip.running ? Qt.rgba(0.2902, 0.8706, 0.5020, 1) : Qt.rgba(1, 1, 1, 0.3)
        }
        Text {
            objectName: "chipTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.title
            font: Typo.system(11, Font.Medium)
            color: Qt.rgba(1, 1, 1, chip.selected ? 0.95 : 0.55)
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Item {
            objectName: "chipClose"
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            Accessible.role: Accessible.Button
            Accessible.name: "Close " + chip.title

            SymbolIcon {
                anchors.centerIn: parent
                name: "xmark"
                size: 8
                color: Qt.rgba(1, 1, 1, 0.45)
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -3
                onClicked: chip.close()
            }
        }
    }
}
