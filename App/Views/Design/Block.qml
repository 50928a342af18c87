import Lirm
import QtQuick

// A card: an optional title row, with `trailing` controls at its right end, above a
// rounded, bordered and shadowed surface holding the content (rows, usually separated by
// RowDivider). The title row's text lines up with the rows inside, 14 in from the edge.
Item {
    id: root
    property string title: ""
    property alias trailing: trailingRow.data
    default property alias content: body.data
    readonly property bool hasTitleRow: title !== "" || trailingRow.children.length > 0

    implicitWidth: Math.max(body.implicitWidth, titleText.implicitWidth + trailingRow.implicitWidth + 36)
    implicitHeight: card.y + card.height

    Item {
        id: titleRow
        visible: root.hasTitleRow
        x: 14
        width: root.width - 28
        // The title and the trailing controls share a text baseline; controls without
        // text are centred on the title.
        readonly property real trailingBaseline: trailingRow.children.length > 0
                                                 && trailingRow.children[0].baselineOffset > 0
                                                 ? trailingRow.children[0].baselineOffset
                                                 : trailingRow.height / 2 + titleText.baselineOffset - titleText.height / 2
        readonly property real sharedBaseline: Math.max(titleText.visible ? titleText.baselineOffset : 0, trailingBaseline)
        height: Math.max(titleText.visible ? titleText.y + titleText.height : 0, trailingRow.y + trailingRow.height)

        Text {
            id: titleText
            visible: root.title !== ""
            y: titleRow.sharedBaseline - baselineOffset
            width: Math.min(implicitWidth, titleRow.width - trailingRow.width - 8)
            text: root.title
            font: Typo.section
            color: Palette.text
            elide: Text.ElideRight
        }
        Row {
            id: trailingRow
            anchors.right: parent.right
            y: titleRow.sharedBaseline - titleRow.trailingBaseline
            spacing: 8
        }
    }

    Elevated {
        anchors.fill: card
        cornerRadius: 10
    }
    Rectangle {
        id: card
        y: root.hasTitleRow ? titleRow.height + 8 : 0
        width: root.width
        height: body.implicitHeight
        radius: 10
        color: Palette.surface
        clip: true

        FillColumn {
            id: body
            objectName: "cardBody"
            width: parent.width
        }
    }
    // The border is drawn over the rows, so that row highlights end inside it.
    Rectangle {
        anchors.fill: card
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Palette.border
    }
}
