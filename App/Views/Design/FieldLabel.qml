import Lirm
import QtQuick

// A form field with its label above it and an optional hint below it. A hint that is
// given, even an empty one, takes its line; only `undefined` leaves it out.
FillColumn {
    id: root
    property string label
    property var hint: undefined
    default property alias content: field.data
    readonly property bool hasHint: hint !== undefined && hint !== null

    spacing: 6

    Text {
        text: root.label
        font: Typo.system(12, Font.Medium)
        color: Palette.text
        wrapMode: Text.Wrap
    }
    FillColumn {
        id: field
    }
    Text {
        visible: root.hasHint
        text: root.hasHint ? String(root.hint) : ""
        font: Typo.caption
        color: Palette.textTertiary
        wrapMode: Text.Wrap
    }
}
