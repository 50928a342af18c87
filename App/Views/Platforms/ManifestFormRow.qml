import Lirm
import QtQuick

// One labelled row of the manifest form: the label right-aligned in a 92 wide column, the
// control 16 to its right taking the rest of the width, and an optional hint under the
// control. The label lines up with the middle of a first control `labelHeight` high (a
// text field's). Only `undefined` leaves the hint out.
Item {
    id: row
    property string label
    property var hint: undefined
    property real labelHeight: 32
    default property alias content: body.data
    readonly property bool hasHint: hint !== undefined && hint !== null
    readonly property real controlX: 92 + 16

    implicitWidth: controlX + column.implicitWidth
    implicitHeight: Math.max(labelHeight, column.implicitHeight) + 12

    Text {
        y: 6
        width: 92
        height: row.labelHeight
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        text: row.label
        font: Typo.body
        color: Palette.textSecondary
        elide: Text.ElideRight
    }
    FillColumn {
        id: column
        x: row.controlX
        y: 6
        width: row.width - row.controlX
        spacing: 4

        FillColumn {
            id: body
        }
        Text {
            visible: row.hasHint
            text: row.hasHint ? String(row.hint) : ""
            font: Typo.caption
            color: Palette.textTertiary
            wrapMode: Text.Wrap
        }
    }
}
