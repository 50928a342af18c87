import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The application's push button in four kinds (Primary, Secondary, Ghost, Danger) and
// two sizes (32 high, or 26 when `compact`). Its label is never squeezed: in a narrower
// place the button keeps its label's full width and overflows. Disabled, the whole
// button is drawn as one image at 45 % and shows no hover. An `icon.name` (a symbol
// name) stands before the text.
T.Button {
    id: control

    enum Kind {
        Primary,
        Secondary,
        Ghost,
        Danger
    }

    property int kind: LirmButton.Secondary
    property bool compact: false
    // The gallery shows the hover and pressed looks without a pointer: "hover", "pressed".
    property string previewState: ""
    readonly property bool showsHover: enabled && (hoverWatch.hovered || previewState === "hover")
    readonly property bool showsPressed: pressed || previewState === "pressed"
    readonly property color foreground: {
        switch (kind) {
        case LirmButton.Primary:
            return Palette.labelOn(Palette.accent);
        case LirmButton.Danger:
            return Palette.labelOn(Palette.red);
        case LirmButton.Ghost:
            return showsHover ? Palette.text : Palette.textSecondary;
        default:
            return Palette.text;
        }
    }
    readonly property color fill: {
        switch (kind) {
        case LirmButton.Primary:
            return Palette.faded(Palette.accent, showsPressed ? 0.8 : showsHover ? 0.9 : 1.0);
        case LirmButton.Danger:
            return Palette.faded(Palette.red, showsPressed ? 0.8 : showsHover ? 0.9 : 1.0);
        case LirmButton.Ghost:
            return showsPressed ? Palette.selected : showsHover ? Palette.hover : "transparent";
        default:
            return showsPressed ? Palette.selected : showsHover ? Palette.hover : Palette.surface;
        }
    }

    hoverEnabled: false
    focusPolicy: Qt.StrongFocus
    font: Typo.system(compact ? 12 : 13, Font.Medium)
    leftPadding: kind === LirmButton.Ghost ? 8 : compact ? 10 : 14
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    spacing: 5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: compact ? 26 : 32
    Layout.minimumWidth: implicitWidth
    opacity: enabled ? 1 : 0.45
    // One image at 45 %. The software renderer (offscreen, tests) draws no layers; there
    // the parts fade one by one.
    layer.enabled: !enabled && GraphicsInfo.api !== GraphicsInfo.Software
    Accessible.name: text

    HoverHandler {
        id: hoverWatch
    }
    FocusHalo {}

    contentItem: Row {
        spacing: control.spacing

        SymbolIcon {
            visible: control.icon.name !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: control.icon.name
            size: control.font.pixelSize - 1
            color: control.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.foreground
            maximumLineCount: 1

            Behavior on color {
                ColorAnimation {
                    duration: 100
                    easing.type: Easing.OutQuad
                }
            }
        }
    }

    background: Item {
        implicitHeight: control.compact ? 26 : 32

        SoftShadow {
            visible: (control.kind === LirmButton.Primary || control.kind === LirmButton.Secondary) && color.a > 0
            x: -3
            y: -2
            width: parent.width + 6
            height: parent.height + 6
            inset: 3
            radius: 1
            cornerRadius: 8
            color: Palette.cardShadow
        }
        Rectangle {
            objectName: "buttonFill"
            anchors.fill: parent
            radius: 8
            color: control.fill
            border.width: control.kind === LirmButton.Secondary ? 1 : 0
            border.color: Palette.borderStrong

            Behavior on color {
                ColorAnimation {
                    duration: 100
                    easing.type: Easing.OutQuad
                }
            }
        }
    }
}
