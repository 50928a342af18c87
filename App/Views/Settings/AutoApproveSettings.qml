import Lirm
import QtQuick

// The "Approvals" block: whether AI logins ask first, and the auto-approve mode. Picking
// "Always" asks for a confirmation before the mode changes.
Block {
    id: root
    readonly property alias model: approveModel

    title: "Approvals"

    AutoApproveModel {
        id: approveModel
        services: Hub.services
        onConfirmingAlwaysChanged: {
            if (confirmingAlways) {
                confirmSheet.createObject(root);
            }
        }
    }
    Component {
        id: confirmSheet

        SettingsConfirmSheet {
            id: sheet
            objectName: "confirmAlways"
            title: "Always approve without asking?"
            message: "Until you turn it off, also after Lirm restarts, every request that does not need your password is approved at once."
            confirmText: "Always approve"
            danger: true
            onConfirmed: approveModel.confirmAlways()
            onCancelled: approveModel.cancelAlways()
            onFinished: sheet.destroy()
        }
    }

    BoundSettingToggle {
        objectName: "askOnLogin"
        title: "Ask before AI logins"
        detail: "Nothing else asks unless an account says so."
        detailColor: Palette.textSecondary
        value: approveModel.askOnLogin
        onFlipped: on => approveModel.askOnLogin = on
    }
    RowDivider {
        inset: 14
    }
    RowStyle {
        hoverable: false

        Item {
            implicitHeight: Math.max(texts.implicitHeight, menu.implicitHeight)

            FillColumn {
                id: texts
                width: parent.width - 12 - 8 - 12 - menu.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    text: "Auto-approve"
                    font: Typo.body
                    color: Palette.text
                }
                Text {
                    objectName: "autoStatus"
                    text: approveModel.statusText
                    font: Typo.small
                    color: approveModel.active ? Palette.orange : Palette.textSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Dropdown {
                id: menu
                objectName: "autoChoice"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 220
                compact: true
                options: approveModel.choices.map(label => ({value: label, label: label}))
                selection: approveModel.selection
                onPicked: value => {
                    approveModel.choose(value);
                    selection = Qt.binding(() => approveModel.selection);
                }
            }
        }
    }
}
