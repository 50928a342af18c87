import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// A menu button showing the label of the selected option ({value, label}) and a chevron;
// the menu lists every option and checks the selected one. The label is that of the first
// option whose value equals `selection`, empty when none does; it is also the tooltip.
// 32 high, 28 when `compact`; `mono` and `quiet` draw the label in the monospaced style
// and in the secondary colour.
T.AbstractButton {
    id: control
    property var selection
    property var options: []
    property bool compact: false
    property bool mono: false
    property bool quiet: false
    readonly property string currentLabel: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === selection) {
                return options[i].label;
            }
        }
        return "";
    }
    signal picked(var value)

    hoverEnabled: false
    focusPolicy: Qt.StrongFocus
    implicitWidth: 180
    implicitHeight: compact ? 28 : 32
    leftPadding: 10
    rightPadding: 10
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.ComboBox
    Accessible.name: currentLabel

    onClicked: optionsPopup.opened ? optionsPopup.close() : optionsPopup.open()

    HoverHandler {
        id: hoverWatch
    }

    FocusHalo {
        radius: 8
    }

    contentItem: RowLayout {
        spacing: 6

        Text {
            Layout.fillWidth: true
            // The spacer of at least 4 before the chevron, beside the row's spacing.
            Layout.rightMargin: 4 + 6
            text: control.currentLabel
            font: control.mono ? Typo.mono : Typo.body
            color: control.quiet ? Palette.textSecondary : Palette.text
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        SymbolIcon {
            name: "chevron.up.chevron.down"
            size: 9
            color: Palette.textSecondary
        }
    }
    background: Rectangle {
        radius: 8
        color: Palette.surface
        border.width: 1
        border.color: Palette.borderStrong
    }

    HelpTip {
        text: control.currentLabel
        visible: hoverWatch.hovered && control.currentLabel !== "" && !optionsPopup.opened
    }

    // A popup of its own rather than a Menu: its entries come from a Repeater.
    T.Popup {
        id: optionsPopup
        // Focused, so that Escape closes it.
        focus: true
        y: control.height + 4
        width: Math.max(control.width, list.widest + leftPadding + rightPadding)
        padding: 4
        implicitHeight: list.implicitHeight + topPadding + bottomPadding

        contentItem: Column {
            id: list
            readonly property real widest: {
                let widest = 0;
                for (let i = 0; i < children.length; ++i) {
                    widest = Math.max(widest, children[i].implicitWidth);
                }
                return widest;
            }

            Repeater {
                model: control.options

                delegate: LirmMenuItem {
                    required property var modelData
                    width: list.width
                    text: modelData.label
                    checked: modelData.value === control.selection
                    onClicked: {
                        control.selection = modelData.value;
                        control.picked(modelData.value);
                        optionsPopup.close();
                    }
                }
            }
        }
        background: Item {
            Elevated {
                anchors.fill: parent
                cornerRadius: 8
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Palette.surface
                border.width: 1
                border.color: Palette.border
            }
        }
    }
}
