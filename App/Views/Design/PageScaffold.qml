import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The frame of every page: a vertically scrolling column on `Palette.canvas`, never
// wider than 760 and centred in wide windows, with the page header (title, optional
// subtitle, `actions`) above the content. Content views stand 28 apart. Below 600 wide
// the page is `narrow`: 20 of horizontal and 24 of top padding in place of 40 and 34.
// The page scrolls to keep the item with the keyboard in view, so Tab walks down a long
// page (and reaches the Tools rows, which are made only as they come near the view).
Rectangle {
    id: root
    property string title: ""
    property string subtitle: ""
    property bool monoSubtitle: false
    property alias actions: actionRow.data
    default property alias content: column.data
    readonly property bool narrow: width < 600
    readonly property real horizontalPadding: narrow ? 20 : 40
    readonly property real topPadding: narrow ? 24 : 34
    readonly property real bottomPadding: 48
    // The height the whole page needs unscrolled.
    readonly property real pageHeight: topPadding + column.implicitHeight + bottomPadding
    readonly property alias flickable: scroller

    color: Palette.canvas

    function reveal(item) {
        let inside = false;
        for (let up = item; up !== null && !inside; up = up.parent) {
            inside = up === scroller.contentItem;
        }
        if (!inside) {
            return;
        }
        const margin = 24;
        const top = item.mapToItem(scroller.contentItem, 0, 0).y;
        const bottom = top + item.height;
        const most = Math.max(0, scroller.contentHeight - scroller.height);
        if (top < scroller.contentY + margin) {
            scroller.contentY = Math.max(0, Math.min(most, top - margin));
        } else if (bottom > scroller.contentY + scroller.height - margin) {
            scroller.contentY = Math.max(0, Math.min(most, bottom - scroller.height + margin, top - margin));
        }
    }
    Connections {
        target: root.Window
        function onActiveFocusItemChanged() {
            if (root.Window.activeFocusItem !== null) {
                root.reveal(root.Window.activeFocusItem);
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.pageHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        T.ScrollBar.vertical: LirmScrollBar {}

        FillColumn {
            id: column
            spacing: 28
            width: Math.min(760, Math.max(0, root.width - 2 * root.horizontalPadding))
            x: Math.max(root.horizontalPadding, (root.width - width) / 2)
            y: root.topPadding

            PageHeaderLayout {
                id: header
                gap: 16

                Text {
                    text: root.title
                    font: Typo.largeTitle
                    color: Palette.text
                    maximumLineCount: 1
                    elide: Text.ElideMiddle
                }
                RowLayout {
                    id: actionRow
                    spacing: 8
                }
                SelectableText {
                    visible: root.subtitle !== ""
                    text: root.subtitle
                    font: root.monoSubtitle ? Typo.mono : Typo.body
                    color: Palette.textSecondary
                }
            }
        }
    }
}
