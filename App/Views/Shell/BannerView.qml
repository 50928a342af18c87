import Lirm
import QtQuick

// The banner line at the top of the page column: the text the model's banner holds,
// selectable, with a Dismiss button. It has no timer. The icon and the button stand on
// the first line's centre, so a message that wraps reads down from them, and the strip
// keeps the same margin under the last line as above the first.
Rectangle {
    id: root
    property string text
    signal dismiss

    readonly property real lineHeight: message.lineCount > 0 ? message.contentHeight / message.lineCount
                                                             : message.font.pixelSize
    readonly property real firstLineCentre: 6 + Math.max(lineHeight, close.height) / 2
    implicitHeight: 2 * message.y + message.contentHeight
    height: implicitHeight
    color: Palette.canvas

    Rectangle {
        anchors.fill: parent
        color: Palette.faded(Palette.orange, 0.08)
    }
    SymbolIcon {
        id: symbol
        objectName: "bannerIcon"
        x: 16
        y: root.firstLineCentre - height / 2
        name: "exclamationmark.circle.fill"
        size: 13
        color: Palette.orange
    }
    SelectableText {
        id: message
        objectName: "bannerText"
        x: symbol.x + symbol.width + 10
        y: root.firstLineCentre - root.lineHeight / 2
        width: close.x - x - 10
        height: contentHeight
        text: root.text
    }
    IconButton {
        id: close
        objectName: "bannerDismiss"
        x: parent.width - width - 16
        y: root.firstLineCentre - height / 2
        systemName: "xmark"
        help: "Dismiss"
        tint: Palette.textSecondary
        onClicked: root.dismiss()
    }
    Hairline {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
