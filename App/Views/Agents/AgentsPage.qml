import Lirm
import QtQuick

// The AI agent page: the connect panel, the command-line agents that open in a
// terminal tab with Lirm attached, and the instructions every agent is given.
PageScaffold {
    id: root
    property string payload: ""
    readonly property alias model: pageModel
    property bool showInstructions: false

    title: "AI agent"
    subtitle: "Ask an agent to \u201Cset up vercel with 2 accounts\u201D. It adds the CLI and starts each login here; you only click through the browser."

    AgentsPageModel {
        id: pageModel
        services: Hub.services
    }

    actions: [
        LirmButton {
            objectName: "checkAgain"
            kind: LirmButton.Secondary
            text: "Check again"
            onClicked: pageModel.checkAgain()
        }
    ]

    ConnectAgentsPanel {
        objectName: "connectAgents"
        title: "Your AI agents"
    }
    Block {
        title: "Open with Lirm attached"

        Repeater {
            model: pageModel.rows

            FillColumn {
                id: entry
                required property var modelData
                required property int index

                RowDivider {
                    visible: entry.index > 0
                    inset: 14
                }
                AgentRow {
                    agent: entry.modelData
                    onOpenClicked: pageModel.open(entry.modelData.binary)
                }
            }
        }
    }
    FillColumn {
        spacing: 12

        FoldHeader {
            objectName: "instructionsFold"
            title: "What the agent is told"
            open: root.showInstructions
            onOpenChanged: root.showInstructions = open
        }
        Collapsible {
            objectName: "instructions"
            expanded: root.showInstructions

            CodeText {
                text: pageModel.instructions
                lines: 60
            }
        }
    }
}
