import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// A choice among a few options ({value, label}) drawn as segments in a `Palette.sunken`
// track; the selected one is a raised `Palette.surface` tab (in the dark, where surface and
// track are nearly one colour, a `Palette.selected` tab with a strong edge). Picking a segment sets
// `selection`. Every segment whose value equals the selection is drawn selected; a
// selection that matches none leaves all unselected. The segments share the width
// equally.
Item {
    id: root
    property var selection
    property var options: []
    signal picked(var value)

    // Every segment as wide as the widest label needs, so the segments stay equal.
    property real widestSegment: 0
    implicitWidth: options.length * widestSegment + Math.max(0, options.length - 1) * segments.spacing + 6
    implicitHeight: 30

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Palette.sunken
        border.width: 1
        border.color: Palette.border
    }
    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 3
        spacing: 2

        Repeater {
            model: root.options

            delegate: T.AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.value === root.selection

                Layout.fillWidth: true
                Layout.fillHeight: true
                // Equal preferred widths make the layout hand out equal shares.
                Layout.preferredWidth: root.widestSegment
                Layout.minimumWidth: 0
                hoverEnabled: false
                leftPadding: 8
                rightPadding: 8
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                Component.onCompleted: root.widestSegment = Math.max(root.widestSegment, implicitWidth)
                onImplicitWidthChanged: root.widestSegment = Math.max(root.widestSegment, implicitWidth)
                implicitHeight: 24
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: selected

                onClicked: {
                    root.selection = modelData.value;
                    root.picked(modelData.value);
                }

                FocusHalo {
                    radius: 6
                }

                contentItem: Text {
                    text: segment.modelData.label
                    font: Typo.system(12, segment.selected ? Font.DemiBold : Font.Medium)
                    color: segment.selected ? Palette.text : Palette.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                background: Item {
                    objectName: "segmentTab"
                    opacity: segment.selected ? 1 : 0

                    Behavior on opacity {
                        NumberAnimation {
                            duration: 120
                            easing.type: Easing.OutQuad
                        }
                    }

                    SoftShadow {
                        visible: color.a > 0
                        x: -4
                        y: -3
                        width: parent.width + 8
                        height: parent.height + 8
                        inset: 4
                        radius: 1.5
                        cornerRadius: 6
                        color: Palette.cardShadow
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 6
                        color: Palette.dark ? Palette.selected : Palette.surface
                        border.width: Palette.dark ? 1 : 0
                        border.color: Palette.borderStrong
                    }
                }
            }
        }
    }
}
