import Lirm
import QtQuick
import QtQuick.Templates as T

// A switch row for dialogs: the title with an optional hint under it, and a small switch
// at the right. The whole row is one button: a click anywhere flips `isOn`. A hint that
// is given, even an empty one, takes its line; only `undefined` leaves it out.
T.AbstractButton {
    id: control
    property string title
    property var hint: undefined
    property bool isOn: false
    readonly property bool hasHint: hint !== undefined && hint !== null

    hoverEnabled: false
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.checked: isOn

    onClicked: isOn = !isOn

    FocusHalo {
        radius: 6
    }

    // Placed by hand: wrapping text inside Qt Quick Layouts keeps a stale height.
    contentItem: Item {
        // 12 of spacing on each side of a spacer of at least 8.
        readonly property real gap: 12 + 8 + 12
        implicitWidth: texts.implicitWidth + gap + indicator.implicitWidth
        implicitHeight: Math.max(texts.implicitHeight, indicator.implicitHeight)

        FillColumn {
            id: texts
            width: parent.width - parent.gap - indicator.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                text: control.title
                font: Typo.body
                color: Palette.text
                wrapMode: Text.Wrap
            }
            Text {
                visible: control.hasHint
                text: control.hasHint ? String(control.hint) : ""
                font: Typo.small
                color: Palette.textTertiary
                wrapMode: Text.Wrap
            }
        }
        SwitchIndicator {
            id: indicator
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            on: control.isOn
        }
    }
}
