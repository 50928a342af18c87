import Lirm
import QtQuick
import QtTest

// The terminal dock's tab chip: the selected one brighter on its 12 % fill, a grey dot once
// the tab's process ended, a tap selecting and the close button closing.
Item {
    id: stage
    width: 400
    height: 100

    TestCase {
        name: "TerminalTabChip"
        when: windowShown

        Component {
            id: chipComponent
            TerminalTabChip {
                x: 10
                y: 10
                title: "Log in: work"
                running: true
                selected: false
            }
        }

        function findNamed(item, name) {
            if (item.objectName === name)
                return item;
            for (let i = 0; i < item.children.length; ++i) {
                const found = findNamed(item.children[i], name);
                if (found)
                    return found;
            }
            return null;
        }

        function test_looks_data() {
            return [
                { tag: "selected, running", selected: true, running: true, title: 0.95, fill: 0.12, dot: Qt.rgba(0.2902, 0.8706, 0.5020, 1) },
                { tag: "not selected, finished", selected: false, running: false, title: 0.55, fill: 0, dot: Qt.rgba(1, 1, 1, 0.3) },
            ];
        }

        function test_looks(data) {
            const chip = createTemporaryObject(chipComponent, stage, { selected: data.selected, running: data.running });
            verify(chip);
            fuzzyCompare(findNamed(chip, "chipTitle").color.a, data.title, 0.01);
            fuzzyCompare(chip.children[0].color.a, data.fill, 0.01);
            const dot = findNamed(chip, "runningDot").color;
            fuzzyCompare(dot.r, data.dot.r, 0.01);
            fuzzyCompare(dot.a, data.dot.a, 0.01);
        }

        function test_tapSelectsAndTheCrossCloses() {
            const chip = createTemporaryObject(chipComponent, stage);
            verify(chip);
            const selects = createTemporaryObject(signalSpyComponent, stage, { target: chip, signalName: "select" });
            const closes = createTemporaryObject(signalSpyComponent, stage, { target: chip, signalName: "close" });
            mouseClick(chip, 12, chip.height / 2);
            compare(selects.count, 1);
            compare(closes.count, 0);
            const cross = findNamed(chip, "chipClose");
            mouseClick(cross, cross.width / 2, cross.height / 2);
            compare(closes.count, 1);
            compare(selects.count, 1);
        }

        Component {
            id: signalSpyComponent
            SignalSpy {}
        }
    }
}
