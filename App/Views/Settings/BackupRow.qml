import Lirm
import QtQuick

// The backup row: what a backup holds, or the result of the last export or import (in
// green), the lines an import left out or brought in for the user to check (in
// orange), and the two buttons.
RowStyle {
    id: root
    property SettingsPageModel model: null

    hoverable: false

    Item {
        implicitHeight: Math.max(texts.implicitHeight, buttons.implicitHeight)

        FillColumn {
            id: texts
            width: parent.width - 12 - buttons.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                text: "Move Lirm to another computer"
                font: Typo.body
                color: Palette.text
            }
            Text {
                objectName: "backupNote"
                text: root.model ? root.model.backupNote : ""
                font: Typo.small
                color: root.model && root.model.hasBackupNote ? Palette.green : Palette.textSecondary
                wrapMode: Text.Wrap
            }
            Repeater {
                model: root.model ? root.model.backupWarnings : []

                Text {
                    required property string modelData
                    objectName: "backupWarning"
                    text: modelData
                    font: Typo.small
                    color: Palette.orange
                    wrapMode: Text.Wrap
                }
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            LirmButton {
                objectName: "importBackup"
                kind: LirmButton.Secondary
                compact: true
                text: "Import…"
                enabled: root.model !== null && !root.model.backupRunning
                onClicked: root.model.importBackup()
            }
            LirmButton {
                objectName: "exportBackup"
                kind: LirmButton.Secondary
                compact: true
                text: "Export…"
                enabled: root.model !== null
                onClicked: root.model.exportBackup()
            }
        }
    }
}
