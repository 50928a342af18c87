import Lirm
import QtQuick
import QtQuick.Templates as T

// The popover list of bindings to copy from: a header, then one row per source ("All
// folders" for the global binding, else the folder's name) with a summary of what it
// binds. Picking a row only reports its key ("global" or the folder's path); the editor
// makes the copy. `sources` is the editor's copySources model.
Item {
    id: root
    property var sources: null
    signal choose(string key)

    implicitWidth: 340
    implicitHeight: header.height + 1 + scroller.height

    Column {
        id: header
        x: 14
        y: 0
        width: root.width - 28
        topPadding: 12
        bottomPadding: 10
        spacing: 2

        Text {
            text: "Copy from a folder"
            font: Typo.section
            color: Palette.text
        }
        Text {
            width: parent.width
            text: "Replaces the accounts and variables here."
            font: Typo.small
            color: Palette.textSecondary
            wrapMode: Text.Wrap
        }
    }
    Hairline {
        y: header.height
        width: root.width
    }
    Flickable {
        id: scroller
        y: header.height + 1
        width: root.width
        height: Math.min(rows.implicitHeight, 320)
        contentWidth: width
        contentHeight: rows.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        clip: true

        T.ScrollBar.vertical: LirmScrollBar {
            policy: scroller.contentHeight > scroller.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AsNeeded
        }

        Column {
            id: rows
            x: 6
            width: scroller.width - 12
            topPadding: 6
            bottomPadding: 6
            spacing: 2

            Repeater {
                model: root.sources

                delegate: CopySourceRow {
                    required property string key
                    required property string tooltip
                    width: rows.width
                    objectName: "source-" + key
                    help: tooltip
                    onClicked: root.choose(key)
                }
            }
        }
    }
}
