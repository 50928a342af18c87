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
        name: "Collapsible"
        when: windowShown

        Component {
            id: sectionComponent
            FillColumn {
                width: 400
                readonly property alias header: header
                readonly property alias section: section
                readonly property alias body: body

                FoldHeader {
                    id: header
                    title: "Advanced"
                }
                Collapsible {
                    id: section
                    expanded: header.open

                    Text {
                        id: body
                        text: "First line"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "section body"
                    }
                }
            }
        }

        function test_shutTakesNoSpaceAndIsHidden() {
            const column = createTemporaryObject(sectionComponent, stage);
            const section = column.section;
            compare(section.height, 0);
            verify(!section.visible);
            verify(!section.enabled);
            verify(section.Accessible.ignored);
            // The content keeps its natural height inside, ready for opening.
            verify(section.naturalHeight > 0);
            compare(column.implicitHeight, column.header.height);
        }

        function test_openingAndShuttingFollowTheHeader() {
            const column = createTemporaryObject(sectionComponent, stage);
            const section = column.section;
            mouseClick(column.header);
            verify(column.header.open);
            tryCompare(findChild(column.header, "foldChevron"), "rotation", 90, 2000);
            tryCompare(section, "height", section.naturalHeight, 2000);
            verify(section.visible);
            verify(!section.Accessible.ignored);
            compare(section.opacity, 1);

            // Growing content grows the open section at once.
            const before = section.height;
            column.body.text = "First line\nSecond line\nThird line";
            tryVerify(() => section.height > before);
            compare(section.height, section.naturalHeight);

            mouseClick(column.header);
            verify(!column.header.open);
            tryCompare(section, "height", 0, 2000);
            tryCompare(section, "visible", false);
        }

        function test_heightNeverOvershoots() {
            const column = createTemporaryObject(sectionComponent, stage);
            const section = column.section;
            let highest = 0;
            section.heightChanged.connect(() => highest = Math.max(highest, section.height));
            column.header.open = true;
            tryCompare(section, "openness", 1, 2000);
            // The column lays the section out on its next polish, after the last step.
            tryCompare(section, "height", section.naturalHeight, 2000);
            compare(highest, section.naturalHeight);
        }
    }
}
