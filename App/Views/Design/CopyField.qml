import Lirm
import QtQuick
import QtQuick.Layouts

// A value in monospace, cut in the middle when long, with a Copy button that puts the
// value on the clipboard and reads "Copied" for 1.4 s.
Rectangle {
    id: root
    property string text
    property bool copied: false

    // 12 and 4 of padding, 8 of spacing and the spacer's 6 + 8.
    implicitWidth: value.implicitWidth + copyButton.implicitWidth + 38
    implicitHeight: copyButton.implicitHeight + 8
    radius: 8
    color: Palette.sunken

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 4
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 8

        Text {
            id: value
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            // The spacer of at least 6 between value and button, beside the spacing.
            Layout.rightMargin: 14
            text: root.text
            font: Typo.mono
            color: Palette.text
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        LirmButton {
            id: copyButton
            objectName: "copyButton"
            kind: LirmButton.Ghost
            compact: true
            text: root.copied ? "Copied" : "Copy"
            onClicked: {
                Clipboard.setText(root.text);
                root.copied = true;
                // A second press within the 1.4 s ends with the first one's time.
                if (!revert.running) {
                    revert.start();
                }
            }
        }
    }
    Timer {
        id: revert
        interval: 1400
        onTriggered: root.copied = false
    }
}
