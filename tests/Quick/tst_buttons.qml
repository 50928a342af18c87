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
        name: "Buttons"
        when: windowShown

        Component {
            id: buttonComponent
            LirmButton {
                x: 20
                y: 20
                text: "Deploy"
            }
        }
        Component {
            id: squeezedComponent
            RowLayout {
                width: 60
                LirmButton {
                    objectName: "squeezed"
                    text: "A label far wider than sixty"
                }
            }
        }

        function create(properties) {
            const button = createTemporaryObject(buttonComponent, stage, properties);
            verify(button);
            mouseMove(stage, 590, 390);
            return button;
        }

        function sameColor(a, b) {
            return Qt.colorEqual(a, b);
        }

        function test_disabledIsDrawnAtFortyFivePercentAndIgnoresHover_data() {
            return [
                {tag: "primary", kind: LirmButton.Primary},
                {tag: "secondary", kind: LirmButton.Secondary},
                {tag: "ghost", kind: LirmButton.Ghost},
                {tag: "danger", kind: LirmButton.Danger},
            ];
        }
        function test_disabledIsDrawnAtFortyFivePercentAndIgnoresHover(data) {
            const button = create({kind: data.kind, enabled: false});
            compare(button.opacity, 0.45);
            const rest = button.fill;
            mouseMove(button, button.width / 2, button.height / 2);
            wait(20);
            verify(!button.showsHover);
            verify(sameColor(button.fill, rest));
            let clicks = 0;
            button.clicked.connect(() => ++clicks);
            mouseClick(button);
            compare(clicks, 0);
            button.enabled = true;
            compare(button.opacity, 1);
        }

        function test_fillFollowsHoverAndPress_data() {
            return [
                {tag: "secondary", kind: LirmButton.Secondary, rest: Palette.surface, hover: Palette.hover,
                 pressed: Palette.selected},
                {tag: "ghost", kind: LirmButton.Ghost, rest: "transparent", hover: Palette.hover,
                 pressed: Palette.selected},
                {tag: "primary", kind: LirmButton.Primary, rest: Palette.accent,
                 hover: Palette.faded(Palette.accent, 0.9), pressed: Palette.faded(Palette.accent, 0.8)},
                {tag: "danger", kind: LirmButton.Danger, rest: Palette.red, hover: Palette.faded(Palette.red, 0.9),
                 pressed: Palette.faded(Palette.red, 0.8)},
            ];
        }
        function test_fillFollowsHoverAndPress(data) {
            const button = create({kind: data.kind});
            verify(sameColor(button.fill, data.rest), "rest " + button.fill);
            mouseMove(button, button.width / 2, button.height / 2);
            tryVerify(() => button.showsHover);
            verify(sameColor(button.fill, data.hover), "hover " + button.fill);
            mousePress(button, button.width / 2, button.height / 2);
            verify(sameColor(button.fill, data.pressed), "pressed " + button.fill);
            mouseRelease(button, button.width / 2, button.height / 2);
            mouseMove(stage, 590, 390);
            tryVerify(() => !button.showsHover);
        }

        function test_ghostLabelTurnsPrimaryOnHover() {
            const button = create({kind: LirmButton.Ghost});
            verify(sameColor(button.foreground, Palette.textSecondary));
            mouseMove(button, 5, 5);
            tryVerify(() => sameColor(button.foreground, Palette.text));
        }

        function test_sizes_data() {
            return [
                {tag: "regular", kind: LirmButton.Secondary, compact: false, height: 32, padding: 14, pixels: 13},
                {tag: "compact", kind: LirmButton.Secondary, compact: true, height: 26, padding: 10, pixels: 12},
                {tag: "ghost", kind: LirmButton.Ghost, compact: false, height: 32, padding: 8, pixels: 13},
                {tag: "compact ghost", kind: LirmButton.Ghost, compact: true, height: 26, padding: 8, pixels: 12},
            ];
        }
        function test_sizes(data) {
            const button = create({kind: data.kind, compact: data.compact});
            compare(button.height, data.height);
            compare(button.leftPadding, data.padding);
            compare(button.rightPadding, data.padding);
            compare(button.font.pixelSize, data.pixels);
            compare(button.width, button.implicitContentWidth + 2 * data.padding);
        }

        function test_labelIsNeverSqueezed() {
            const row = createTemporaryObject(squeezedComponent, stage);
            const button = findChild(row, "squeezed");
            waitForRendering(row);
            verify(button.width > 60);
            fuzzyCompare(button.width, button.implicitWidth, 1);
        }
    }
}
