import Lirm
import QtQuick

// One launchable agent: its name (dimmed when not installed), its path with "~" or its
// look-up state, and "Open" once the agent is found.
RowStyle {
    id: root
    // {binary, name, state ("checking", "missing", "installed"), status}
    property var agent: ({binary: "", name: "", state: "checking", status: ""})
    signal openClicked

    hoverable: false
    objectName: "agentRow-" + agent.binary

    Item {
        implicitHeight: Math.max(texts.implicitHeight, openButton.visible ? openButton.implicitHeight : 0)

        FillColumn {
            id: texts
            width: parent.width - (openButton.visible ? openButton.width + 12 : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                text: root.agent.name
                font: Typo.bodyMedium
                color: root.agent.state === "missing" ? Palette.textTertiary : Palette.text
                elide: Text.ElideRight
            }
            Text {
                objectName: "agentStatus"
                text: root.agent.status
                font: Typo.mono
                color: Palette.textTertiary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
        LirmButton {
            id: openButton
            objectName: "open-" + root.agent.binary
            visible: root.agent.state === "installed"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            kind: LirmButton.Secondary
            compact: true
            text: "Open"
            onClicked: root.openClicked()
        }
    }
}
