import Lirm
import QtQuick
import QtQuick.Templates as T

// A toggle chip: a capsule with a check mark and `Palette.onInk` text on `Palette.ink`
// when `on`, `Palette.textSecondary` text on `Palette.sunken` with a hairline edge when
// off. A click only emits `clicked` (`action`); the caller decides the new state.
T.AbstractButton {
    id: control
    property bool on: false

    hoverEnabled: false
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checked: on

    FocusHalo {
        radius: height / 2
    }

    contentItem: Row {
        spacing: 5

        SymbolIcon {
            visible: control.on
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark"
            size: 9
            color: Palette.onInk
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: Typo.bodyMedium
            color: control.on ? Palette.onInk : Palette.textSecondary
        }
    }
    background: Rectangle {
        radius: height / 2
        color: control.on ? Palette.ink : Palette.sunken
        border.width: control.on ? 0 : 1
        border.color: Palette.border
    }
}
