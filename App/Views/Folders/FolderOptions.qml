import Lirm
import QtQuick
import QtQuick.Layouts

// The "More options" fold of the folder binding editor, shut in every new editor: how
// variables reach a command (with the env file's name and lifetime for "Write an env
// file"), whether parent folders' settings apply (folders only), the shared variable
// sets to add, and what a command here gets (folders only).
FillColumn {
    id: root
    required property BindingEditorModel editor
    property alias open: header.open

    objectName: "moreOptions"
    spacing: 12

    FoldHeader {
        id: header
        objectName: "moreOptionsHeader"
        title: "More options"
    }
    Collapsible {
        expanded: header.open

        Item {
            implicitHeight: sections.implicitHeight + 12

            FillColumn {
                id: sections
                y: 6
                width: parent.width
                spacing: 20

                Block {
                    objectName: "outputBlock"

                    RowStyle {
                        hoverable: false

                        RowLayout {
                            spacing: 12

                            FillColumn {
                                Layout.fillWidth: true
                                spacing: 2

                                Text {
                                    text: "How variables reach a command"
                                    font: Typo.body
                                    color: Palette.text
                                    wrapMode: Text.Wrap
                                }
                                Text {
                                    text: "Most tools want them injected."
                                    font: Typo.small
                                    color: Palette.textSecondary
                                    wrapMode: Text.Wrap
                                }
                            }
                            Dropdown {
                                objectName: "outputMode"
                                Layout.preferredWidth: 220
                                compact: true
                                Binding on selection {
                                value: root.editor.outputMode
                            }
                                options: [
                                    {value: "inject", label: "Inject (default)"},
                                    {value: "file", label: "Write an env file"},
                                    {value: "leave", label: "Leave the tool's .env"}
                                ]
                                onPicked: value => root.editor.setOutputMode(value)
                            }
                        }
                    }
                    RowDivider {
                        visible: root.editor.outputMode === "file"
                        inset: 14
                    }
                    RowStyle {
                        objectName: "outputFileRow"
                        visible: root.editor.outputMode === "file"
                        hoverable: false

                        RowLayout {
                            spacing: 12

                            Text {
                                Layout.fillWidth: true
                                text: "File name"
                                font: Typo.body
                                color: Palette.text
                            }
                            LirmTextField {
                                objectName: "outputFile"
                                Layout.preferredWidth: 220
                                mono: true
                                text: root.editor.outputFile
                                onTextEdited: root.editor.setOutputFile(text)
                                Accessible.name: "File name"
                            }
                        }
                    }
                    RowDivider {
                        visible: root.editor.outputMode === "file"
                        inset: 14
                    }
                    SettingToggle {
                        objectName: "keepFile"
                        visible: root.editor.outputMode === "file"
                        title: "Keep the file after the command"
                        detail: "Off: Lirm deletes it when the command ends."
                        detailColor: Palette.textSecondary
                        // The switch flips itself; the model's value wins back after each flip.
                        Binding on isOn {
                            value: root.editor.keep
                        }
                        onIsOnChanged: {
                            if (isOn !== root.editor.keep) {
                                root.editor.setKeep(isOn);
                            }
                        }
                    }
                    RowDivider {
                        visible: !root.editor.isGlobal
                        inset: 14
                    }
                    SettingToggle {
                        objectName: "inheritToggle"
                        visible: !root.editor.isGlobal
                        title: "Use parent folders' settings"
                        detail: "Accounts and variables set on a parent folder apply here too."
                        detailColor: Palette.textSecondary
                        // The switch flips itself; the model's value wins back after each flip.
                        Binding on isOn {
                            value: root.editor.inherit
                        }
                        onIsOnChanged: {
                            if (isOn !== root.editor.inherit) {
                                root.editor.setInherit(isOn);
                            }
                        }
                    }
                }
                Block {
                    objectName: "sharedSets"
                    visible: root.editor.sharedSets.count > 0
                    title: "Also use shared variables"

                    RowStyle {
                        hoverable: false

                        FlowLayout {
                            spacing: 6

                            Repeater {
                                model: root.editor.sharedSets

                                delegate: ChipToggle {
                                    required property string name
                                    required property bool selected
                                    objectName: "chip-" + name
                                    text: name
                                    on: selected
                                    onClicked: root.editor.toggleSet(name)
                                }
                            }
                        }
                    }
                }
                Loader {
                    active: !root.editor.isGlobal
                    visible: active
                    sourceComponent: ResolvedPreview {
                        folder: root.editor.folder
                    }
                }
            }
        }
    }
}
