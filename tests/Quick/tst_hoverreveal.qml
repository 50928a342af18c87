import Lirm
import QtQuick
import QtQuick.Layouts
import QtTest

// The items under test stand on a visible stage: a TestCase itself is never shown.
Item {
    id: stage
    width: 600
    height: 400

    TestCase {
        id: testCase
        name: "HoverReveal"
        when: windowShown

        Component {
            id: rowComponent
            RowStyle {
                id: row
                width: 400
                property int removed: 0
                readonly property alias reveal: reveal
                readonly property alias remove: remove

                RowLayout {
                    Text {
                        Layout.fillWidth: true
                        text: "vercel/work"
                    }
                    HoverReveal {
                        id: reveal
                        revealed: row.rowHovered

                        IconButton {
                            id: remove
                            systemName: "trash"
                            help: "Remove"
                            onClicked: row.removed++
                        }
                    }
                }
            }
        }

        function test_hiddenControlsTakeNoClicksButKeepTheirPlace() {
            mouseMove(stage, 590, 390);
            const row = createTemporaryObject(rowComponent, stage);
            compare(row.reveal.opacity, 0);
            compare(row.reveal.width, 26);
            const at = row.remove.mapToItem(stage, 13, 13);
            // A click at the hidden button without hovering first: nothing.
            mouseClick(stage, at.x, at.y);
            compare(row.removed, 0);
        }

        function test_hoveringTheRowRevealsAndEnablesThem() {
            mouseMove(stage, 590, 390);
            const row = createTemporaryObject(rowComponent, stage);
            mouseMove(row, 20, row.height / 2);
            tryVerify(() => row.rowHovered);
            tryCompare(row.reveal, "opacity", 1);
            mouseClick(row.remove);
            compare(row.removed, 1);
            // Leaving the row hides them again, in place.
            mouseMove(stage, 590, 390);
            tryCompare(row.reveal, "opacity", 0);
            compare(row.reveal.width, 26);
            verify(!row.remove.enabled);
        }

        function test_rowHighlightOnlyWhenHoverable() {
            mouseMove(stage, 590, 390);
            const row = createTemporaryObject(rowComponent, stage);
            verify(Qt.colorEqual(row.background.color, "transparent"));
            mouseMove(row, 20, row.height / 2);
            tryVerify(() => Qt.colorEqual(row.background.color, Palette.sunken));
            row.hoverable = false;
            verify(Qt.colorEqual(row.background.color, "transparent"));
            verify(row.rowHovered);
        }
    }
}
