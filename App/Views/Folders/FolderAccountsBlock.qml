import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The "Accounts" card of the folder binding editor: one dropdown per platform that has
// accounts, and "Copy from a folder" with the list of other bindings in a popover.
Block {
    id: block
    required property BindingEditorModel editor

    objectName: "accountsBlock"
    title: "Accounts"

    trailing: [
        // The ghost button's label lines up with the card's edge: 8 of it hang outside.
        Item {
            visible: block.editor.copySources.count > 0
            implicitWidth: copyButton.implicitWidth - 8
            implicitHeight: copyButton.implicitHeight
            width: implicitWidth
            height: implicitHeight

            LirmButton {
                id: copyButton
                objectName: "copyFromFolder"
                kind: LirmButton.Ghost
                compact: true
                text: "Copy from a folder"
                onClicked: sourcePopup.opened ? sourcePopup.close() : sourcePopup.open()
            }
            T.Popup {
                id: sourcePopup
                objectName: "copySourcePopup"
                focus: true
                x: copyButton.width - width
                y: copyButton.height + 6
                padding: 0
                implicitWidth: list.implicitWidth
                implicitHeight: list.implicitHeight

                contentItem: CopySourceList {
                    id: list
                    sources: block.editor.copySources
                    onChoose: key => {
                        sourcePopup.close();
                        block.editor.copyFrom(key);
                    }
                }
                background: Item {
                    Elevated {
                        anchors.fill: parent
                        cornerRadius: 10
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: Palette.surface
                        border.width: 1
                        border.color: Palette.border
                    }
                }
            }
        }
    ]

    RowStyle {
        objectName: "noAccounts"
        visible: block.editor.accountRows.count === 0
        hoverable: false

        RowLayout {
            spacing: 10

            Text {
                Layout.fillWidth: true
                text: "No accounts yet."
                font: Typo.body
                color: Palette.textTertiary
            }
            LirmButton {
                compact: true
                text: "Add account"
                onClicked: block.editor.showAccounts()
            }
        }
    }

    Repeater {
        model: block.editor.accountRows

        delegate: FillColumn {
            id: entry
            required property int index
            required property string platform
            required property string name
            required property string selection
            required property var options
            required property bool quiet

            RowDivider {
                visible: entry.index > 0
                inset: 14
            }
            Item {
                objectName: "account-" + entry.platform
                implicitHeight: 48

                RowLayout {
                    x: 14
                    width: parent.width - 28
                    height: parent.height
                    spacing: 10

                    Text {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 12
                        text: entry.name
                        font: Typo.body
                        color: Palette.text
                        elide: Text.ElideRight
                    }
                    Dropdown {
                        objectName: "accountChoice"
                        Layout.preferredWidth: 220
                        compact: true
                        quiet: entry.quiet
                        options: entry.options
                        // The dropdown sets its selection on a pick; the binding's value wins back.
                        Binding on selection {
                            value: entry.selection
                        }
                        onPicked: value => block.editor.setAccount(entry.platform, value)
                    }
                }
            }
        }
    }
}
