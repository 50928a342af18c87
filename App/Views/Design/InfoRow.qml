import Lirm
import QtQuick

// A label and its value in a card: the labels of one card line up at 96 wide; an absent
// or empty value reads "None" in the tertiary colour. Label and value share a baseline.
RowStyle {
    id: root
    property string label
    property var value: undefined
    property bool mono: false
    readonly property bool hasValue: value !== undefined && value !== null && String(value) !== ""

    hoverable: false

    // Placed by hand: wrapping text inside Qt Quick Layouts keeps a stale height.
    Item {
        readonly property real sharedBaseline: Math.max(labelText.baselineOffset, valueText.baselineOffset)
        implicitWidth: 96 + 16 + valueText.implicitWidth
        implicitHeight: Math.max(labelText.y + labelText.height, valueText.y + valueText.implicitHeight)

        Text {
            id: labelText
            width: 96
            y: parent.sharedBaseline - baselineOffset
            text: root.label
            font: Typo.body
            color: Palette.textSecondary
            elide: Text.ElideRight
        }
        SelectableText {
            id: valueText
            x: 96 + 16
            y: parent.sharedBaseline - baselineOffset
            width: parent.width - x
            text: root.hasValue ? String(root.value) : "None"
            font: root.mono ? Typo.mono : Typo.body
            color: root.hasValue ? Palette.text : Palette.textTertiary
        }
    }
}
