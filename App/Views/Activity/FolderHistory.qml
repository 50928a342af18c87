import Lirm
import QtQuick

// The "History" card of a folder's page: the latest commands prepared or run in `folder`
// or below it, five at a time, with "Show all <n>" for every match. Draws nothing at all
// while the folder has no runs. The hub is Hub.services.
//
//     FolderHistory { folder: "/home/me/src/app" }
Item {
    id: root
    property string folder: ""
    readonly property alias model: history

    visible: history.count > 0
    implicitWidth: card.implicitWidth
    implicitHeight: visible ? card.implicitHeight : 0

    FolderHistoryModel {
        id: history
        services: Hub.services
        folder: root.folder
    }

    Block {
        id: card
        width: root.width
        title: "History"

        trailing: [
            LirmButton {
                objectName: "historyShowAll"
                visible: history.hasButton
                kind: LirmButton.Ghost
                compact: true
                text: history.buttonText
                // Lines the ghost label up with the card's edge.
                transform: Translate {
                    x: 8
                }
                onClicked: history.toggle()
            }
        ]

        Repeater {
            model: history.rows

            delegate: FillColumn {
                id: item
                required property int index
                required property var entry

                RowDivider {
                    visible: item.index > 0
                }
                ActivityRow {
                    entry: item.entry
                }
            }
        }
    }
}
