import Lirm
import QtQuick

// One detail of an approval request: a label 60 wide and its value in monospace,
// selectable, sharing the first baseline.
Item {
    id: root
    property string label
    property string value

    implicitWidth: 60 + 10 + valueText.implicitWidth
    implicitHeight: Math.max(labelText.y + labelText.height, valueText.y + valueText.implicitHeight)
    readonly property real sharedBaseline: Math.max(labelText.baselineOffset, valueText.baselineOffset)

    Text {
        id: labelText
        width: 60
        y: root.sharedBaseline - baselineOffset
        text: root.label
        font: Typo.small
        color: Palette.textTertiary
        elide: Text.ElideRight
    }
    SelectableText {
        id: valueText
        x: 70
        y: root.sharedBaseline - baselineOffset
        width: root.width - x
        text: root.value
        font: Typo.mono
        color: Palette.textSecondary
        wrapMode: TextEdit.WrapAnywhere
    }
}
