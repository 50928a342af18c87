import Lirm
import QtQuick

// The small on/off switch drawn by DialogSwitch and SettingToggle: a 26 by 15 track,
// accent-filled when on, with a white knob. It only shows the state; the row around it
// takes the clicks.
Rectangle {
    id: root
    property bool on: false

    implicitWidth: 26
    implicitHeight: 15
    radius: height / 2
    color: on ? Palette.accent : Palette.borderStrong

    Behavior on color {
        ColorAnimation {
            duration: 120
            easing.type: Easing.OutQuad
        }
    }

    Rectangle {
        width: root.height - 4
        height: width
        radius: width / 2
        y: 2
        x: root.on ? root.width - width - 2 : 2
        color: "white"

        Behavior on x {
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutQuad
            }
        }
    }
}
