import Lirm
import QtQuick

// One numbered step of the tool setup wizard: a circle with the number (a check mark once
// `done`), a line down to the next step unless `last`, and the title above the content.
// A step that is not `usable` shows its content dimmed to half and not responding; the
// marker is green when done, accent when usable, sunken otherwise. The line grows with
// the content; the last step leaves no gap below itself.
Item {
    id: step
    property int number: 1
    property string title
    property bool done: false
    // The step can be used now (the wizard's "enabled"; Item's own is left alone).
    property bool usable: true
    property bool last: false
    default property alias content: holder.data

    implicitWidth: 38 + body.implicitWidth
    implicitHeight: Math.max(24, body.implicitHeight) + (last ? 0 : 22)

    Rectangle {
        id: marker
        objectName: "stepMarker"
        width: 24
        height: 24
        radius: 12
        color: step.done ? Palette.green : step.usable ? Palette.accent : Palette.sunken

        SymbolIcon {
            visible: step.done
            anchors.centerIn: parent
            name: "checkmark"
            size: 10
            color: Palette.labelOn(marker.color)
        }
        Text {
            objectName: "stepNumber"
            visible: !step.done
            anchors.centerIn: parent
            text: String(step.number)
            font: Typo.system(12, Font.DemiBold)
            color: step.usable ? Palette.labelOn(marker.color) : Palette.textTertiary
        }
    }
    Rectangle {
        objectName: "stepLine"
        visible: !step.last
        x: 11.5
        y: marker.height
        width: 1
        height: Math.max(0, step.height - y)
        color: Palette.border
    }

    FillColumn {
        id: body
        x: marker.width + 14
        width: step.width - x
        spacing: 10

        Item {
            implicitHeight: 24
            implicitWidth: titleText.implicitWidth

            Text {
                id: titleText
                anchors.verticalCenter: parent.verticalCenter
                text: step.title
                font: Typo.section
                color: step.usable ? Palette.text : Palette.textTertiary
            }
        }
        FillColumn {
            id: holder
            objectName: "stepContent"
            enabled: step.usable
            opacity: step.usable ? 1 : 0.5
        }
    }
}
