import Lirm
import QtQuick
import QtQuick.Layouts

// The Activity page (route activity): every command, login and change, newest first and
// grouped by day, filtered by who acted, which agent and a search text; above it the
// approval requests that wait for the user, answered right here. The hub is Hub.services.
PageScaffold {
    id: page
    property string payload: ""
    readonly property alias model: activity

    title: "Activity"
    subtitle: "Every command, login and change, by you or an AI agent."

    ActivityPageModel {
        id: activity
        services: Hub.services
    }
    Component.onCompleted: activity.load()

    actions: [
        SegmentedChoice {
            objectName: "activityWho"
            Layout.preferredWidth: 180
            options: [{value: "all", label: "All"}, {value: "ai", label: "AI"}, {value: "me", label: "Me"}]
            selection: activity.who
            onPicked: value => {
                activity.who = value;
                selection = Qt.binding(() => activity.who);
            }
        },
        Dropdown {
            objectName: "activityAgent"
            visible: activity.showsAgentMenu
            Layout.preferredWidth: 150
            options: activity.agentOptions
            selection: activity.agent
            onPicked: value => {
                activity.agent = value;
                selection = Qt.binding(() => activity.agent);
            }
        },
        LirmTextField {
            objectName: "activityFilter"
            Layout.minimumWidth: 110
            Layout.preferredWidth: 180
            Layout.maximumWidth: 180
            Layout.fillWidth: true
            placeholderText: "Filter"
            text: activity.filter
            onTextEdited: activity.filter = text
        }
    ]

    Block {
        objectName: "waiting"
        visible: activity.pending.count > 0
        title: "Waiting for you"

        Repeater {
            model: activity.pending

            delegate: FillColumn {
                id: waiting
                required property int index
                required property string requestId
                required property string title
                required property string line

                RowDivider {
                    visible: waiting.index > 0
                }
                RowStyle {
                    objectName: "waiting-" + waiting.requestId
                    hoverable: false

                    RowLayout {
                        spacing: 12

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 2

                            Text {
                                Layout.fillWidth: true
                                text: waiting.title
                                font: Typo.bodyMedium
                                color: Palette.text
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Text {
                                objectName: "waitingLine"
                                Layout.fillWidth: true
                                text: waiting.line
                                font: Typo.mono
                                color: Palette.textSecondary
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                        LirmButton {
                            objectName: "deny-" + waiting.requestId
                            Layout.alignment: Qt.AlignVCenter
                            kind: LirmButton.Secondary
                            compact: true
                            text: "Deny"
                            onClicked: activity.deny(waiting.requestId)
                        }
                        LirmButton {
                            objectName: "approve-" + waiting.requestId
                            Layout.alignment: Qt.AlignVCenter
                            kind: LirmButton.Primary
                            compact: true
                            text: "Approve"
                            onClicked: activity.approve(waiting.requestId)
                        }
                    }
                }
            }
        }
    }

    Text {
        objectName: "activityEmpty"
        visible: activity.emptyText !== ""
        text: activity.emptyText
        font: Typo.body
        color: Palette.textTertiary
    }

    Repeater {
        model: activity.groups

        delegate: Block {
            id: day
            required property string dayId
            required property string dayTitle
            required property var entries
            objectName: "day-" + day.dayTitle
            title: day.dayTitle

            Repeater {
                model: day.entries

                delegate: FillColumn {
                    id: item
                    required property int index
                    required property var modelData

                    RowDivider {
                        visible: item.index > 0
                    }
                    ActivityRow {
                        entry: item.modelData
                    }
                }
            }
        }
    }
}
