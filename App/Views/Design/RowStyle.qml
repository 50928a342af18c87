import Lirm
import QtQuick
import QtQuick.Templates as T

// The standard row: its content padded 14 by 10 and spanning its container, with the
// `Palette.sunken` highlight while the pointer is over the padded rectangle when
// `hoverable`. `rowHovered` follows the pointer either way, for rows that reveal their
// controls on hover. In a card the highlight of the first and last row follows the card's
// rounded corners.
T.Control {
    id: row
    property bool hoverable: true
    // The gallery shows the hover look without a pointer: "hover".
    property string previewState: ""
    default property Item rowContent
    readonly property bool rowHovered: hoverWatch.hovered || previewState === "hover"
    readonly property bool inCard: parent !== null && parent.objectName === "cardBody"

    contentItem: rowContent
    leftPadding: 14
    rightPadding: 14
    topPadding: 10
    bottomPadding: 10
    hoverEnabled: false
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    // The watch sits on the background: a HoverHandler on the control itself makes it
    // take the press, and the row's button or tap handler would never see the click.
    background: EdgeRoundedRect {
        HoverHandler {
            id: hoverWatch
        }

        color: row.hoverable && row.rowHovered ? Palette.sunken : "transparent"
        radius: 10
        roundTop: row.inCard && row.y <= 0.5
        roundBottom: row.inCard && row.y + row.height >= row.parent.height - 0.5
    }
}
