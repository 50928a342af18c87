import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The page of one shared variable set (route varset, `payload`: the set's id): where it
// is used, its variables with reveal, copy and delete, an add row for a plain or a
// secret variable, and a menu to rename or delete the set. Revealed secrets live in the
// page's model only. The hub is Hub.services.
PageScaffold {
    id: page
    property string payload: ""
    readonly property alias editor: editor

    title: editor.name
    subtitle: editor.usageText

    function copyText(text, secret) {
        if (secret && typeof Clipboard.setSecret === "function") {
            Clipboard.setSecret(text);
        } else {
            Clipboard.setText(text);
        }
    }

    function addVariable() {
        if (editor.add(keyField.text, valueField.text, lockButton.secret)) {
            keyField.text = "";
            valueField.text = "";
            lockButton.secret = false;
            keyField.forceActiveFocus();
        }
    }

    VarSetEditorModel {
        id: editor
        services: Hub.services
        setId: page.payload
        onCopyRequested: (text, secret) => page.copyText(text, secret)
    }

    actions: [
        // MoreMenu opens at its button's left edge, where the page's right margin would
        // squeeze it: this menu opens leftwards, its right edge under the button's.
        IconButton {
            id: moreButton
            objectName: "setMenu"
            systemName: "ellipsis"
            help: "More"
            onClicked: setMenu.opened ? setMenu.close()
                                      : setMenu.popup(moreButton, moreButton.width - setMenu.implicitWidth,
                                                      moreButton.height + 2)

            LirmMenu {
                id: setMenu

                LirmMenuItem {
                    objectName: "renameSet"
                    text: "Rename\u2026"
                    onTriggered: {
                        renameSheet.text = editor.name;
                        renameSheet.open();
                    }
                }
                T.MenuSeparator {
                    width: parent ? parent.width : implicitWidth
                    implicitHeight: topPadding + bottomPadding + 1
                    topPadding: 4
                    bottomPadding: 4
                    leftPadding: 8
                    rightPadding: 8
                    contentItem: Rectangle {
                        implicitHeight: 1
                        color: Palette.border
                    }
                }
                LirmMenuItem {
                    objectName: "deleteSet"
                    text: "Delete var set\u2026"
                    onTriggered: deleteSheet.open()
                }
            }
        }
    ]

    Block {
        objectName: "variables"

        Repeater {
            model: editor.rows

            delegate: FillColumn {
                id: entry
                required property int index
                required property string key
                required property string kind
                required property string value
                required property string note
                required property var revealed

                RowDivider {
                    visible: entry.index > 0
                }
                VarRow {
                    objectName: "var-" + entry.key
                    varKey: entry.key
                    kind: entry.kind
                    value: entry.value
                    note: entry.note
                    revealed: entry.revealed
                    roundTop: entry.index === 0
                    roundBottom: false
                    onRevealToggled: editor.toggleReveal(entry.key)
                    onCopyClicked: editor.copy(entry.key)
                    onDeleteClicked: editor.deleteVariable(entry.key)
                }
            }
        }
        RowDivider {
            visible: editor.rows.count > 0
        }
        Item {
            objectName: "addRow"
            implicitHeight: addLine.implicitHeight + 18

            RowLayout {
                id: addLine
                x: 14
                y: 9
                width: parent.width - 28
                spacing: 12

                LirmTextField {
                    id: keyField
                    objectName: "newKey"
                    Layout.preferredWidth: 200
                    placeholderText: "NEW_KEY"
                    font: Typo.monoMedium
                    Accessible.name: "New key"
                }
                LirmTextField {
                    id: valueField
                    objectName: "newValue"
                    Layout.fillWidth: true
                    mono: true
                    echoMode: lockButton.secret ? TextInput.Password : TextInput.Normal
                    placeholderText: lockButton.secret ? "secret value" : "value or $\u2060{KEY}"
                    Accessible.name: "New value"
                    Keys.onReturnPressed: event => {
                        page.addVariable();
                        event.accepted = true;
                    }
                    Keys.onEnterPressed: event => {
                        page.addVariable();
                        event.accepted = true;
                    }
                }
                IconButton {
                    id: lockButton
                    objectName: "lockToggle"
                    property bool secret: false
                    systemName: secret ? "lock.fill" : "lock.open"
                    tint: secret ? Palette.text : Palette.textTertiary
                    help: secret ? "Secret: stored in the keyring" : "Plain value. Click to make it a secret."
                    onClicked: secret = !secret
                }
                LirmButton {
                    objectName: "addVariable"
                    compact: true
                    text: "Add"
                    enabled: keyField.text !== "" && valueField.text !== ""
                    onClicked: page.addVariable()
                }
            }
        }
    }

    Text {
        objectName: "footnote"
        text: "Secrets live in your keyring. AI agents only ever see that a value exists. "
              + "Use $\u2060{OTHER_KEY} or $\u2060{platform/account.field} to build values from others."
        font: Typo.small
        color: Palette.textTertiary
        wrapMode: Text.Wrap
    }

    VarSetNameSheet {
        id: renameSheet
        objectName: "renameSheet"
        title: "Rename var set"
        label: "Name"
        actionText: "Rename"
        onAccepted: typed => editor.rename(typed)
    }
    VarSetDeleteSheet {
        id: deleteSheet
        objectName: "deleteSheet"
        setName: editor.name
        onConfirmed: editor.deleteSet()
    }
}
