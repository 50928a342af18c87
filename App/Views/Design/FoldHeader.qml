import Lirm
import QtQuick
import QtQuick.Templates as T

// The button that opens and shuts a section: a chevron (right when shut, down when
// open) and the title. Clicking flips `open`; a Collapsible bound to the same flag
// follows with the same spring. The chevron hangs 4 points into the leading margin, so
// that the title lines up with the content.
T.AbstractButton {
    id: control
    property string title
    property bool open: false

    hoverEnabled: false
    leftPadding: -4
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight
    Accessible.role: Accessible.Button
    Accessible.name: title

    onClicked: open = !open

    contentItem: Row {
        spacing: 6

        Item {
            width: 12
            height: chevron.height
            anchors.verticalCenter: parent.verticalCenter

            SymbolIcon {
                id: chevron
                objectName: "foldChevron"
                anchors.centerIn: parent
                name: "chevron.right"
                size: 10
                color: Palette.text
                rotation: control.open ? 90 : 0

                Behavior on rotation {
                    ExpandAnimation {}
                }
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.title
            font: Typo.section
            color: Palette.text
        }
    }
}
