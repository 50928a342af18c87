import Lirm
import QtQuick
import QtQuick.Layouts

// The "Shared variables" page (route varsets, and a varset route whose set is gone):
// every variable set with its first keys, each opening its own page, and "New group",
// which creates a set (or finds the one of that name) and opens it. The hub is
// Hub.services.
PageScaffold {
    id: page
    property string payload: ""
    readonly property alias list: list

    title: "Shared variables"
    subtitle: "Groups of variables that several projects use. A project's own variables live on its page."

    SharedVariablesModel {
        id: list
        services: Hub.services
    }

    actions: [
        LirmButton {
            objectName: "newGroup"
            text: "New group"
            onClicked: {
                nameSheet.text = "";
                nameSheet.open();
            }
        }
    ]

    Block {
        objectName: "sets"

        Repeater {
            model: list.rows

            delegate: FillColumn {
                id: entry
                required property int index
                required property string setId
                required property string name
                required property string keys

                RowDivider {
                    visible: entry.index > 0
                }
                RowButton {
                    objectName: "set-" + entry.name
                    Accessible.name: entry.name
                    onClicked: list.open(entry.setId)

                    RowLayout {
                        spacing: 8

                        Text {
                            text: entry.name
                            font: Typo.bodyMedium
                            color: Palette.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: entry.keys
                            font: Typo.mono
                            color: Palette.textTertiary
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        SymbolIcon {
                            name: "chevron.right"
                            size: 10
                            color: Palette.textTertiary
                        }
                    }
                }
            }
        }
        RowStyle {
            objectName: "noSets"
            visible: list.rows.count === 0
            hoverable: false

            Text {
                text: "None yet."
                font: Typo.body
                color: Palette.textTertiary
            }
        }
    }

    VarSetNameSheet {
        id: nameSheet
        objectName: "newGroupSheet"
        title: "New variable group"
        label: "Name, e.g. r2"
        actionText: "Create"
        onAccepted: typed => list.create(typed)
    }
}
