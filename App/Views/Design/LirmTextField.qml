import Lirm
import QtQuick
import QtQuick.Templates as T

// The single-line text field: 32 high on `Palette.surface` with a hairline edge. While
// it has keyboard focus the edge turns to the accent colour and a 3 point accent halo at
// 25 % lies just outside it (taking no layout space); both fade over 0.12 s.
T.TextField {
    id: control
    property bool mono: false
    // The gallery shows the focused look without focus.
    property bool previewFocus: false
    readonly property bool ringShown: activeFocus || previewFocus

    implicitWidth: 220
    implicitHeight: 32
    leftPadding: 10
    rightPadding: 10
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font: mono ? Typo.mono : Typo.body
    color: Palette.text
    placeholderTextColor: Palette.textTertiary
    selectionColor: Palette.faded(Palette.accent, 0.3)
    selectedTextColor: Palette.text
    selectByMouse: true
    hoverEnabled: false
    opacity: enabled ? 1 : 0.45

    T.Label {
        x: control.leftPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height
        verticalAlignment: Text.AlignVCenter
        visible: control.length === 0 && control.preeditText === ""
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        elide: Text.ElideRight
    }

    background: Item {
        implicitHeight: 32

        Rectangle {
            objectName: "focusHalo"
            anchors.fill: parent
            anchors.margins: -3
            radius: 11
            color: "transparent"
            border.width: 3
            border.color: Palette.faded(Palette.accent, 0.25)
            opacity: control.ringShown ? 1 : 0

            Behavior on opacity {
                NumberAnimation {
                    duration: 120
                    easing.type: Easing.OutQuad
                }
            }
        }
        Rectangle {
            objectName: "fieldEdge"
            anchors.fill: parent
            radius: 8
            color: Palette.surface
            border.width: 1
            border.color: control.ringShown ? Palette.accent : Palette.borderStrong

            Behavior on border.color {
                ColorAnimation {
                    duration: 120
                    easing.type: Easing.OutQuad
                }
            }
        }
    }
}
