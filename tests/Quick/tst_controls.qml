import Lirm
import QtQuick
import QtTest

// The items under test stand on a visible stage: a TestCase itself is never shown.
Item {
    id: stage
    width: 800
    height: 600

    TestCase {
        id: testCase
        name: "Controls"
        when: windowShown

        Component {
            id: segmentedComponent
            SegmentedChoice {
                width: 300
                options: [{value: "light", label: "Light"}, {value: "dark", label: "Dark"},
                          {value: "dark", label: "Also dark"}]
                selection: "light"
            }
        }
        Component {
            id: dropdownComponent
            Dropdown {
                width: 200
                options: [{value: 1, label: "One"}, {value: 2, label: "Two"}]
                selection: 2
            }
        }
        Component {
            id: switchComponent
            DialogSwitch {
                width: 300
                title: "Open at login"
            }
        }
        Component {
            id: chipComponent
            ChipToggle {
                text: "gh"
            }
        }
        Component {
            id: copyComponent
            CopyField {
                width: 300
                text: "lirm://gh/work:full"
            }
        }
        Component {
            id: toggleComponent
            SettingToggle {
                width: 400
                title: "Plain shims"
                detail: "For plain `gh`."
            }
        }
        Component {
            id: wrappingComponent
            Block {
                readonly property alias toggle: toggle
                SettingToggle {
                    id: toggle
                    title: "Plain shims"
                    detail: "For plain `vercel`, `gh`, `claude`. The shims choose the account of the folder you are in, so every command of a bound project runs with its login."
                }
            }
        }
        Component {
            id: linkComponent
            SettingsLink {
                width: 400
                icon: "terminal"
                title: "Shims"
                detail: "Install them."
                property int runs: 0
                onClicked: runs++
            }
        }
        Component {
            id: infoComponent
            InfoRow {
                width: 400
                label: "Alias"
            }
        }

        function segments(choice) {
            const list = [];
            const row = choice.children[1];
            for (let i = 0; i < row.children.length; ++i) {
                if (row.children[i].selected !== undefined) {
                    list.push(row.children[i]);
                }
            }
            return list;
        }

        function test_segmentsFollowTheSelection() {
            const choice = createTemporaryObject(segmentedComponent, stage);
            waitForRendering(choice);
            let parts = segments(choice);
            compare(parts.map(s => s.selected), [true, false, false]);
            let picked = [];
            choice.picked.connect(v => picked.push(v));
            mouseClick(parts[1]);
            compare(choice.selection, "dark");
            compare(picked, ["dark"]);
            // Two options of one value are both selected.
            compare(parts.map(s => s.selected), [false, true, true]);
            choice.selection = "none";
            compare(parts.map(s => s.selected), [false, false, false]);
            compare(choice.height, 30);
        }

        function test_dropdownShowsTheSelectedLabelOrNothing() {
            const dropdown = createTemporaryObject(dropdownComponent, stage);
            compare(dropdown.currentLabel, "Two");
            dropdown.selection = 3;
            compare(dropdown.currentLabel, "");
            compare(dropdown.height, 32);
            dropdown.compact = true;
            compare(dropdown.height, 28);
        }

        function test_dropdownMenuPicksAnOption() {
            const dropdown = createTemporaryObject(dropdownComponent, stage);
            mouseClick(dropdown);
            let menu = null;
            for (let i = 0; i < dropdown.data.length; ++i) {
                if (dropdown.data[i].opened !== undefined) {
                    menu = dropdown.data[i];
                }
            }
            tryCompare(menu, "opened", true);
            const entries = [];
            for (let i = 0; i < menu.contentItem.children.length; ++i) {
                if (menu.contentItem.children[i].text !== undefined) {
                    entries.push(menu.contentItem.children[i]);
                }
            }
            compare(entries.map(e => e.text), ["One", "Two"]);
            compare(entries.map(e => e.checked), [false, true]);
            mouseClick(entries[0]);
            compare(dropdown.selection, 1);
            tryCompare(menu, "visible", false);
            mouseClick(dropdown);
            tryCompare(menu, "opened", true);
            keyClick(Qt.Key_Escape);
            tryCompare(menu, "visible", false);
        }

        function test_dialogSwitchFlipsOnAClickAnywhere() {
            const row = createTemporaryObject(switchComponent, stage);
            mouseClick(row, 5, row.height / 2);
            verify(row.isOn);
            mouseClick(row, row.width / 2, row.height / 2);
            verify(!row.isOn);
            mouseClick(row, row.width - 5, row.height / 2);
            verify(row.isOn);
        }

        function test_anEmptyHintStillTakesItsLine() {
            const bare = createTemporaryObject(switchComponent, stage);
            const hinted = createTemporaryObject(switchComponent, stage, {hint: ""});
            waitForRendering(hinted);
            verify(hinted.implicitHeight > bare.implicitHeight);
        }

        function test_chipLeavesItsStateToTheCaller() {
            const chip = createTemporaryObject(chipComponent, stage);
            let clicks = 0;
            chip.clicked.connect(() => ++clicks);
            mouseClick(chip);
            compare(clicks, 1);
            verify(!chip.on);
        }

        function test_copyFieldCopiesAndSaysSoForAWhile() {
            const field = createTemporaryObject(copyComponent, stage);
            const button = findChild(field, "copyButton");
            Clipboard.setText("before");
            compare(button.text, "Copy");
            mouseClick(button);
            compare(Clipboard.text(), "lirm://gh/work:full");
            compare(button.text, "Copied");
            tryCompare(button, "text", "Copy", 3000);
        }

        function test_settingToggleFlipsUnlessDisabled() {
            const row = createTemporaryObject(toggleComponent, stage);
            mouseClick(row, row.width / 2, row.height / 2);
            verify(row.isOn);
            row.enabled = false;
            compare(row.opacity, 0.5);
            mouseClick(row, row.width / 2, row.height / 2);
            verify(row.isOn);
        }

        // Wrapping text in a row follows the row's width both ways, however it was first laid out.
        function test_aWrappingDetailFollowsTheWidth() {
            const block = createTemporaryObject(wrappingComponent, stage, {width: 260});
            tryVerify(() => block.toggle.height > 100);
            const narrow = block.toggle.height;
            block.width = 760;
            tryVerify(() => block.toggle.height < narrow);
            tryVerify(() => block.toggle.height < 80);
            compare(block.toggle.height, block.toggle.implicitHeight);
        }

        function test_settingsLinkRunsItsActionEachTime() {
            const row = createTemporaryObject(linkComponent, stage);
            mouseClick(row, row.width - 10, row.height / 2);
            mouseClick(row, 10, row.height / 2);
            compare(row.runs, 2);
        }

        function test_infoRowWithoutValueReadsNone_data() {
            return [{tag: "absent", value: undefined}, {tag: "empty", value: ""}];
        }
        function test_infoRowWithoutValueReadsNone(data) {
            const row = createTemporaryObject(infoComponent, stage, {value: data.value, mono: true});
            const value = row.contentItem.children[1];
            compare(value.text, "None");
            verify(Qt.colorEqual(value.color, Palette.textTertiary));
            compare(value.font.family, Typo.mono.family);
        }

        function test_monogramUsesTheFullUpperCaseMapping() {
            compare(MonogramText.letter("ßtudio"), "SS");
            compare(MonogramText.letter(""), "");
        }
    }
}
