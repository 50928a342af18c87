import Lirm
import QtQuick
import QtQuick.Layouts

// The first-run page, in two steps: the known CLIs found on this computer, ticked, to add
// as platforms; then the shortcuts and the AI agents. "Skip" and "Start using Lirm" end
// the flow ("onboarded", the accounts page), then `finished`. Return presses the step's
// main button.
Rectangle {
    id: root
    readonly property alias model: flow
    signal finished

    color: Palette.canvas
    focus: true

    OnboardingModel {
        id: flow
        services: Hub.services
        onFinished: root.finished()
    }
    Component.onCompleted: flow.scan()

    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) {
            return;
        }
        event.accepted = true;
        if (flow.step === 0) {
            if (!flow.scanning) {
                flow.addPicked();
            }
        } else {
            flow.finish();
        }
    }

    component Header: Column {
        property alias title: titleText.text
        property alias subtitle: subtitleText.text
        spacing: 6

        Text {
            id: titleText
            width: parent.width
            font: Typo.system(26, Font.DemiBold)
            color: Palette.text
            wrapMode: Text.Wrap
        }
        Text {
            id: subtitleText
            objectName: "onboardingSubtitle"
            width: parent.width
            font: Typo.body
            color: Palette.textSecondary
            wrapMode: Text.Wrap
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.bottomMargin: 54
        contentWidth: width
        contentHeight: Math.max(height, steps.implicitHeight + 80)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        FillColumn {
            id: steps
            width: Math.min(460, scroller.width - 40)
            x: (scroller.width - width) / 2
            y: Math.max(40, (scroller.height - implicitHeight) / 2)

            FillColumn {
                objectName: "findStep"
                visible: flow.step === 0
                spacing: 20

                Header {
                    title: "Welcome to Lirm"
                    subtitle: flow.subtitle
                }
                Item {
                    visible: flow.scanning
                    implicitHeight: 16

                    AgentsBusyIndicator {}
                }
                Block {
                    objectName: "foundList"
                    visible: !flow.scanning && flow.found.count > 0

                    Repeater {
                        model: flow.found

                        delegate: FillColumn {
                            id: foundEntry
                            required property string name
                            required property string displayName
                            required property string binary
                            required property bool picked
                            required property int index

                            RowDivider {
                                visible: foundEntry.index > 0
                                inset: 46
                            }
                            RowButton {
                                objectName: "found-" + foundEntry.name
                                Accessible.role: Accessible.CheckBox
                                Accessible.checkable: true
                                Accessible.checked: foundEntry.picked
                                Accessible.name: foundEntry.displayName
                                onClicked: flow.toggle(foundEntry.name)

                                RowLayout {
                                    spacing: 12

                                    SymbolIcon {
                                        name: foundEntry.picked ? "checkmark.circle.fill" : "circle"
                                        size: 16
                                        color: foundEntry.picked ? Palette.text : Palette.borderStrong
                                    }
                                    Text {
                                        text: foundEntry.displayName
                                        font: Typo.bodyMedium
                                        color: Palette.text
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: foundEntry.binary
                                        font: Typo.mono
                                        color: Palette.textTertiary
                                        elide: Text.ElideRight
                                    }
                                }
                            }
                        }
                    }
                }
                RowLayout {
                    spacing: 8

                    LirmButton {
                        objectName: "skipButton"
                        Layout.leftMargin: -8
                        kind: LirmButton.Ghost
                        compact: true
                        text: "Skip"
                        onClicked: flow.finish()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    LirmButton {
                        objectName: "addButton"
                        kind: LirmButton.Primary
                        text: flow.mainLabel
                        enabled: !flow.scanning
                        onClicked: flow.addPicked()
                    }
                }
            }

            FillColumn {
                objectName: "finishStep"
                visible: flow.step !== 0
                spacing: 20

                Header {
                    title: "Almost done"
                    subtitle: "Next, log in an account for each tool. Then:"
                }
                Block {
                    RowStyle {
                        hoverable: false

                        RowLayout {
                            spacing: 12

                            Item {
                                Layout.preferredWidth: 18
                                Layout.alignment: Qt.AlignTop
                                implicitHeight: shortcutsTitle.implicitHeight

                                SymbolIcon {
                                    anchors.centerIn: parent
                                    name: "keyboard"
                                    size: 14
                                    color: Palette.textSecondary
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                spacing: 2

                                Text {
                                    id: shortcutsTitle
                                    text: "Shortcuts in every terminal"
                                    font: Typo.bodyMedium
                                    color: Palette.text
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: "Each account gets one, like `cw` for claude/work. Your plain commands stay as they are."
                                    textFormat: Text.MarkdownText
                                    font: Typo.small
                                    color: Palette.textSecondary
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
                // Made when the step shows, so the agents' states are read again each time.
                Loader {
                    objectName: "agentsPanel"
                    active: flow.step !== 0
                    visible: active
                    sourceComponent: ConnectAgentsPanel {}
                }
                RowLayout {
                    spacing: 8

                    LirmButton {
                        objectName: "backButton"
                        Layout.leftMargin: -8
                        kind: LirmButton.Ghost
                        compact: true
                        text: "Back"
                        onClicked: flow.step = 0
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    LirmButton {
                        objectName: "startButton"
                        kind: LirmButton.Primary
                        text: "Start using Lirm"
                        onClicked: flow.finish()
                    }
                }
            }
        }
    }

    Row {
        objectName: "stepIndicator"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6

        Repeater {
            model: 2

            delegate: Rectangle {
                required property int index
                readonly property bool current: index === (flow.step === 0 ? 0 : 1)
                width: current ? 16 : 6
                height: 6
                radius: 3
                color: current ? Palette.text : Palette.borderStrong
            }
        }
    }
}
