import Lirm
import QtQuick

// A block of monospaced, selectable text on `Palette.sunken`, at most `lines` lines
// high; the lines beyond are cut off.
Rectangle {
    id: root
    property string text
    property int lines: 6

    implicitWidth: code.implicitWidth + 24
    implicitHeight: Math.min(code.implicitHeight, lines * metrics.lineSpacing) + 24
    radius: 8
    color: Palette.sunken

    FontMetrics {
        id: metrics
        font: Typo.mono
    }
    Item {
        x: 12
        y: 12
        width: root.width - 24
        height: root.height - 24
        clip: true

        SelectableText {
            id: code
            width: parent.width
            text: root.text
            font: Typo.mono
            wrapMode: TextEdit.WrapAnywhere
        }
    }
}
