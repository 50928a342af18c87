import Lirm
import QtQuick

// A small indeterminate progress mark: a turning arrow in the secondary colour.
Item {
    id: root
    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Indicator
    Accessible.name: "Working"

    SymbolIcon {
        anchors.centerIn: parent
        name: "arrow.clockwise"
        size: 13
        color: Palette.textSecondary

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
