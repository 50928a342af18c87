import Lirm
import QtQuick

// The card that connects the installed AI agents to Lirm's MCP server and disconnects
// them: an introduction, one row per installed agent (its last error in red under its
// name) and, in the title row, a progress mark while the hub works or the batch button
// while agents wait. The states are read again each time the panel is made.
Block {
    id: root
    readonly property alias model: panelModel

    title: "Your AI agents"

    ConnectAgentsModel {
        id: panelModel
        services: Hub.services
    }
    Component.onCompleted: panelModel.refresh()

    trailing: [
        AgentsBusyIndicator {
            visible: panelModel.busy
        },
        LirmButton {
            objectName: "connectBatch"
            visible: !panelModel.busy && panelModel.batchLabel !== ""
            kind: LirmButton.Primary
            compact: true
            text: panelModel.batchLabel
            onClicked: panelModel.connectWaiting()
        }
    ]

    RowStyle {
        hoverable: false

        Text {
            objectName: "agentsIntro"
            text: panelModel.intro
            font: Typo.small
            color: Palette.textSecondary
            wrapMode: Text.Wrap
        }
    }
    Repeater {
        model: panelModel.rows

        FillColumn {
            id: agentRow
            required property var modelData

            RowDivider {
                inset: 14
            }
            RowStyle {
                hoverable: false
                objectName: "agent-" + agentRow.modelData.id

                Item {
                    implicitHeight: Math.max(texts.implicitHeight, trailingRow.implicitHeight)

                    FillColumn {
                        id: texts
                        width: parent.width - 12 - trailingRow.width
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        Text {
                            text: agentRow.modelData.name
                            font: Typo.bodyMedium
                            color: Palette.text
                            elide: Text.ElideRight
                        }
                        SelectableText {
                            visible: agentRow.modelData.error !== ""
                            text: agentRow.modelData.error
                            font: Typo.small
                            color: Palette.red
                        }
                    }
                    Row {
                        id: trailingRow
                        anchors.right: parent.right
                        anchors.rightMargin: agentRow.modelData.connected ? -8 : 0
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12

                        Pill {
                            visible: agentRow.modelData.connected
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Connected"
                            color: Palette.green
                            icon: "checkmark"
                        }
                        LirmButton {
                            visible: agentRow.modelData.connected
                            objectName: "disconnect-" + agentRow.modelData.id
                            kind: LirmButton.Ghost
                            compact: true
                            text: "Disconnect"
                            enabled: !panelModel.busy
                            onClicked: panelModel.disconnectAgent(agentRow.modelData.id)
                        }
                        LirmButton {
                            visible: !agentRow.modelData.connected
                            objectName: "connect-" + agentRow.modelData.id
                            kind: LirmButton.Secondary
                            compact: true
                            text: "Connect"
                            enabled: !panelModel.busy
                            onClicked: panelModel.connectAgent(agentRow.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
