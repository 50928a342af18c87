import Lirm
import QtQuick
import QtQuick.Templates as T

// The installed shortcut commands: a header that opens and shuts the list (with "Sync"
// at its right) over the commands as pills, the shims first, then "alias → account".
RowStyle {
    id: root
    property SettingsPageModel model: null
    property bool showCommands: false

    hoverable: false

    FillColumn {
        spacing: 8

        Item {
            implicitHeight: Math.max(headerRow.implicitHeight, syncButton.implicitHeight)

            T.AbstractButton {
                objectName: "commandsHeader"
                width: parent.width - syncButton.width - 6
                height: parent.height
                hoverEnabled: false
                Accessible.role: Accessible.Button
                Accessible.name: root.model ? root.model.commandsLabel : ""
                onClicked: root.showCommands = !root.showCommands
            }
            Row {
                id: headerRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    size: 9
                    color: Palette.textSecondary
                    rotation: root.showCommands ? 90 : 0

                    Behavior on rotation {
                        NumberAnimation {
                            duration: 200
                            easing.type: Easing.OutCubic
                        }
                    }
                }
                Text {
                    objectName: "commandsLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.model ? root.model.commandsLabel : ""
                    font: Typo.small
                    color: Palette.textSecondary
                }
            }
            LirmButton {
                id: syncButton
                objectName: "syncShims"
                anchors.right: parent.right
                anchors.rightMargin: -8
                anchors.verticalCenter: parent.verticalCenter
                kind: LirmButton.Ghost
                compact: true
                text: "Sync"
                onClicked: root.model.syncShims()
            }
        }
        Collapsible {
            objectName: "commandsList"
            expanded: root.showCommands

            FlowLayout {
                spacing: 6

                Repeater {
                    model: root.model ? root.model.commandPills : []

                    Pill {
                        required property string modelData
                        text: modelData
                        color: Palette.textSecondary
                    }
                }
            }
        }
    }
}
