import Lirm
import QtQuick
import QtQuick.Templates as T

// A pull-down menu in the palette's colours; its items are LirmMenuItem.
T.Menu {
    id: control

    padding: 4
    implicitWidth: Math.max(160, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    delegate: LirmMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        implicitWidth: {
            let widest = 0;
            for (let i = 0; i < count; ++i) {
                const item = itemAtIndex(i);
                if (item) {
                    widest = Math.max(widest, item.implicitWidth);
                }
            }
            return widest;
        }
        model: control.contentModel
        interactive: false
        clip: true
    }
    background: Item {
        Elevated {
            anchors.fill: parent
            cornerRadius: 8
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: Palette.surface
            border.width: 1
            border.color: Palette.border
        }
    }
}
