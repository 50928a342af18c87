import Lirm
import QtQuick

// The banner line at the top of the page column: the text the model's banner holds,
// selectable, with a Dismiss button. It has no timer.
Rectangle {
    id: root
    property string text
    signal dismiss

    implicitHeight: Math.max(message.implicitHeight, close.height) + 12
    height: implicitHeight
    color: Palette.canvas

    Rectangle {
        anchors.fill: parent
        color: Palette.faded(Palette.orange, 0.08)
    }
    SymbolIcon {
        id: symbol
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        name: "exclamationmark.circle.fill"
        size: 13
        color: Palette.orange
    }
    SelectableText {
        id: message
        x: symbol.x + symbol.width + 10
        width: close.x - x - 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
    }
    IconButton {
        id: close
        objectName: "bannerDismiss"
        x: parent.width - width - 16
        anchors.verticalCenter: parent.verticalCenter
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
