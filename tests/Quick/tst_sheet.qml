import Lirm
import QtQuick
import QtQuick.Layouts
import QtTest

// The items under test stand on a visible stage: a TestCase itself is never shown.
Item {
    id: stage
    width: 800
    height: 600

    TestCase {
        id: testCase
        name: "Sheet"
        when: windowShown

        Component {
            id: sheetComponent
            SheetScaffold {
                id: sheet
                property int approved: 0
                property int denied: 0
                readonly property alias field: field
                readonly property alias approve: approve
                title: "Allow this command?"
                defaultButton: approve
                cancelButton: deny

                LirmTextField {
                    id: field
                    focus: true
                }

                buttons: [
                    Item {
                        Layout.fillWidth: true
                    },
                    LirmButton {
                        id: deny
                        text: "Deny"
                        onClicked: sheet.denied++
                    },
                    LirmButton {
                        id: approve
                        kind: LirmButton.Primary
                        text: "Allow"
                        enabled: field.text !== ""
                        onClicked: sheet.approved++
                    }
                ]
            }
        }
        Component {
            id: plainSheetComponent
            SheetScaffold {
                title: "Details"
                width: 480
            }
        }

        function openSheet(component, properties) {
            const sheet = createTemporaryObject(component, stage, properties);
            sheet.open();
            tryCompare(sheet, "opened", true);
            return sheet;
        }

        function test_returnPressesTheDefaultButtonOnlyWhenEnabled() {
            const sheet = openSheet(sheetComponent);
            verify(!sheet.approve.enabled);
            keyClick(Qt.Key_Return);
            compare(sheet.approved, 0);
            // Typed into the focused field: the key reaches the sheet through the field.
            keyClick(Qt.Key_X);
            compare(sheet.field.text, "x");
            keyClick(Qt.Key_Return);
            compare(sheet.approved, 1);
            keyClick(Qt.Key_Enter);
            compare(sheet.approved, 2);
            compare(sheet.denied, 0);
            verify(sheet.opened);
        }

        function test_escapePressesTheCancelButton() {
            const sheet = openSheet(sheetComponent);
            keyClick(Qt.Key_Escape);
            compare(sheet.denied, 1);
            compare(sheet.approved, 0);
            // The scaffold itself does not close a sheet that has a cancel button.
            verify(sheet.opened);
        }

        function test_escapeClosesOnlyAClosableSheetWithoutCancelButton_data() {
            return [{tag: "closable", closable: true}, {tag: "not closable", closable: false}];
        }
        function test_escapeClosesOnlyAClosableSheetWithoutCancelButton(data) {
            const sheet = openSheet(plainSheetComponent, {closable: data.closable});
            keyClick(Qt.Key_Escape);
            if (data.closable) {
                tryCompare(sheet, "visible", false);
            } else {
                wait(50);
                verify(sheet.opened);
            }
        }

        function test_aClickOutsideDoesNotClose() {
            const sheet = openSheet(plainSheetComponent, {closable: true});
            mouseClick(stage, 5, 5);
            wait(50);
            verify(sheet.opened);
            compare(sheet.width, 480);
            verify(sheet.modal);
        }

        function test_closeControlClosesAClosableSheet() {
            const sheet = openSheet(plainSheetComponent, {closable: true});
            const close = findChild(sheet.contentItem, "sheetClose");
            verify(close && close.visible);
            mouseClick(close);
            tryCompare(sheet, "visible", false);
        }
    }
}
