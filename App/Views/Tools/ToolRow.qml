import Lirm
import QtQuick
import QtQuick.Layouts

// One tool of the Tools page: its monogram, name, command and summary, its status and
// one action. A click anywhere outside the buttons, "Get" and "Log in" send `open` (the
// page opens the setup wizard); "Update" updates in a terminal tab. `first` and `last`
// round the hover highlight with the card's corners.
Item {
    id: row
    property string toolId
    property bool first: false
    property bool last: false
    readonly property alias model: rowModel
    signal open

    objectName: "toolRow-" + toolId
    implicitHeight: 52
    implicitWidth: 480

    ToolRowModel {
        id: rowModel
        services: Hub.services
        toolId: row.toolId
    }

    HoverHandler {
        id: hover
    }
    EdgeRoundedRect {
        anchors.fill: parent
        color: hover.hovered ? Palette.sunken : "transparent"
        radius: 10
        roundTop: row.first
        roundBottom: row.last
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.open()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12

        Monogram {
            name: rowModel.name
            size: 28
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                // The name keeps its width first; the command gives way.
                Text {
                    Layout.preferredWidth: implicitWidth
                    Layout.minimumWidth: Math.min(implicitWidth, 80)
                    text: rowModel.name
                    font: Typo.bodyMedium
                    color: Palette.text
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: implicitWidth
                    text: rowModel.binary
                    font: Typo.mono
                    color: Palette.textTertiary
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Text {
                Layout.fillWidth: true
                text: rowModel.summary
                font: Typo.small
                color: Palette.textSecondary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
        Row {
            objectName: "toolStatus"
            readonly property bool busy: rowModel.status === "updating" || rowModel.status === "installing"
            visible: rowModel.status !== "none"
            spacing: 6
            Layout.alignment: Qt.AlignVCenter

            AgentsBusyIndicator {
                visible: parent.busy
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: statusText
                anchors.verticalCenter: parent.verticalCenter
                text: rowModel.statusText
                font: parent.busy ? Typo.small : Typo.mono
                color: parent.busy ? Palette.textSecondary
                     : rowModel.status === "update" ? (rowModel.major ? Palette.orange : Palette.accent)
                     : Palette.textTertiary
                maximumLineCount: 1

                HoverHandler {
                    id: statusHover
                }
                HelpTip {
                    text: "Major update: check the release notes first."
                    visible: rowModel.major && statusHover.hovered
                }
            }
        }
        Item {
            objectName: "toolAction"
            Layout.preferredWidth: 84
            Layout.minimumWidth: 84
            Layout.fillHeight: true

            LirmButton {
                objectName: "toolActionButton"
                visible: rowModel.action === "get" || rowModel.action === "update" || rowModel.action === "login"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                compact: true
                kind: rowModel.action === "update" ? LirmButton.Primary : LirmButton.Secondary
                text: rowModel.actionText
                enabled: rowModel.actionEnabled
                onClicked: rowModel.action === "update" ? rowModel.update() : row.open()
            }
            SymbolIcon {
                visible: rowModel.action === "check"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark"
                size: 11
                color: Palette.green
            }
            Text {
                visible: rowModel.action === "accounts"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: rowModel.actionText
                font: Typo.small
                color: Palette.textSecondary
            }
        }
    }
}
