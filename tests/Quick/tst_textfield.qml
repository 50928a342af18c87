import Lirm
import QtQuick
import QtTest

// The items under test stand on a visible stage: a TestCase itself is never shown.
Item {
    id: stage
    width: 600
    height: 400

    TestCase {
        id: testCase
        name: "TextField"
        when: windowShown

        Component {
            id: fieldsComponent
            Column {
                x: 20
                y: 20
                spacing: 20
                readonly property alias first: first
                readonly property alias second: second

                LirmTextField {
                    id: first
                }
                LirmTextField {
                    id: second
                    mono: true
                }
            }
        }

        function test_focusRingOnTheFocusedFieldOnly() {
            const fields = createTemporaryObject(fieldsComponent, stage);
            const firstHalo = findChild(fields.first, "focusHalo");
            const firstEdge = findChild(fields.first, "fieldEdge");
            const secondHalo = findChild(fields.second, "focusHalo");
            const secondEdge = findChild(fields.second, "fieldEdge");
            compare(firstHalo.opacity, 0);
            verify(Qt.colorEqual(firstEdge.border.color, Palette.borderStrong));

            mouseClick(fields.first);
            verify(fields.first.activeFocus);
            tryCompare(firstHalo, "opacity", 1);
            tryVerify(() => Qt.colorEqual(firstEdge.border.color, Palette.accent));
            // The halo lies 3 outside the field, 3 wide, and takes no space.
            compare(firstHalo.width, fields.first.width + 6);
            compare(firstHalo.border.width, 3);
            compare(fields.first.height, 32);
            compare(secondHalo.opacity, 0);

            fields.second.forceActiveFocus();
            tryCompare(secondHalo, "opacity", 1);
            tryCompare(firstHalo, "opacity", 0);
            tryVerify(() => Qt.colorEqual(firstEdge.border.color, Palette.borderStrong));
            tryVerify(() => Qt.colorEqual(secondEdge.border.color, Palette.accent));
        }

        function test_monoUsesTheMonospacedStyle() {
            const fields = createTemporaryObject(fieldsComponent, stage);
            compare(fields.first.font.pixelSize, 13);
            compare(fields.second.font.pixelSize, 12);
            compare(fields.second.font.family, Typo.mono.family);
        }
    }
}
