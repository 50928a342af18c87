import Lirm
import QtQuick
import QtTest

// The items under test stand on a visible stage: a TestCase itself is never shown.
Item {
    id: stage
    width: 900
    height: 700

    TestCase {
        id: testCase
        name: "Layouts"
        when: windowShown

        Component {
            id: flowComponent
            FlowLayout {
                width: 300
                spacing: 8

                Rectangle {
                    implicitWidth: 100
                    implicitHeight: 20
                }
                Rectangle {
                    implicitWidth: 100
                    implicitHeight: 30
                }
                Rectangle {
                    implicitWidth: 100
                    implicitHeight: 24
                }
                Rectangle {
                    visible: false
                    implicitWidth: 500
                    implicitHeight: 500
                }
            }
        }
        Component {
            id: headerComponent
            PageHeaderLayout {
                gap: 16

                Rectangle {
                    implicitWidth: 300
                    implicitHeight: 32
                }
                Rectangle {
                    implicitWidth: 150
                    implicitHeight: 32
                }
            }
        }
        Component {
            id: pageComponent
            PageScaffold {
                title: "Accounts"
                subtitle: "Logins kept apart."

                Rectangle {
                    objectName: "content"
                    implicitHeight: 40
                }
            }
        }

        function test_flowWrapsTheThirdItem() {
            const flow = createTemporaryObject(flowComponent, stage);
            waitForRendering(flow);
            const items = flow.children;
            compare(Qt.point(items[0].x, items[0].y), Qt.point(0, 0));
            compare(Qt.point(items[1].x, items[1].y), Qt.point(108, 0));
            compare(Qt.point(items[2].x, items[2].y), Qt.point(0, 38));
            // The taller of the first two, the spacing, the third; the hidden item takes no place.
            compare(flow.implicitHeight, 30 + 8 + 24);
            compare(items[2].width, 100);
            flow.width = 400;
            tryCompare(items[2], "y", 0);
            compare(flow.implicitHeight, 30);
        }

        Component {
            id: bareFlowComponent
            FlowLayout {}
        }

        function test_flowWithoutWidthIsSixHundredWide() {
            const flow = createTemporaryObject(bareFlowComponent, stage);
            compare(flow.width, 600);
            compare(flow.implicitHeight, 0);
        }

        function test_headerActionsStayOrWrap_data() {
            return [
                {tag: "500", width: 500, x: 350, y: 0, height: 32},
                {tag: "460", width: 460, x: 0, y: 46, height: 78},
            ];
        }
        function test_headerActionsStayOrWrap(data) {
            const header = createTemporaryObject(headerComponent, stage, {width: data.width});
            waitForRendering(header);
            const actions = header.children[1];
            compare(actions.x, data.x);
            compare(actions.y, data.y);
            compare(header.implicitHeight, data.height);
            compare(header.actionsWrapped, data.y > 0);
        }

        function test_pagePaddingNarrowBelowSixHundred_data() {
            return [
                {tag: "599", width: 599, left: 20, top: 24},
                {tag: "600", width: 600, left: 40, top: 34},
                {tag: "1200", width: 1200, left: (1200 - 760) / 2, top: 34},
            ];
        }
        function test_pagePaddingNarrowBelowSixHundred(data) {
            const page = createTemporaryObject(pageComponent, stage, {width: data.width, height: 600});
            const content = findChild(page, "content");
            waitForRendering(page);
            compare(page.narrow, data.width < 600);
            const origin = content.mapToItem(page, 0, 0);
            compare(origin.x, data.left);
            compare(content.width, Math.min(760, data.width - 2 * (data.width < 600 ? 20 : 40)));
            // The header stands above the content, 28 apart.
            verify(origin.y > data.top + 28);
            compare(page.pageHeight, data.top + content.parent.implicitHeight + 48);
        }
    }
}
