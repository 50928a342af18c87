import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The editor of one folder's binding (route folder, `payload`: the folder's absolute
// path) or of the global binding (`payload` "global"): accounts, variables, history and
// more options. There is no Save button: every edit is stored at once by the model,
// which never writes while the page loads. The hub is Hub.services.
PageScaffold {
    id: page
    property string payload: ""
    readonly property alias editor: editor

    title: editor.title
    subtitle: editor.subtitle
    monoSubtitle: !editor.isGlobal

    BindingEditorModel {
        id: editor
        services: Hub.services
        folder: page.payload
    }

    actions: [
        Row {
            objectName: "copyNote"
            visible: editor.copiedFrom !== ""
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 220)
                text: "Copied from " + editor.copiedFrom
                font: Typo.small
                color: Palette.textSecondary
                elide: Text.ElideMiddle
                horizontalAlignment: Text.AlignRight
                maximumLineCount: 1
            }
            LirmButton {
                objectName: "undoCopy"
                anchors.verticalCenter: parent.verticalCenter
                kind: LirmButton.Ghost
                compact: true
                text: "Undo"
                onClicked: editor.undoCopy()
            }
        },
        Row {
            objectName: "saveStatus"
            visible: editor.copiedFrom === "" && editor.status !== ""
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: editor.status === "failed" ? "exclamationmark.triangle.fill" : "checkmark"
                size: 10
                color: editor.status === "failed" ? Palette.red : Palette.textTertiary
            }
            Text {
                objectName: "saveStatusText"
                anchors.verticalCenter: parent.verticalCenter
                text: editor.status === "failed" ? "Not saved" : "Saved"
                font: Typo.small
                color: editor.status === "failed" ? Palette.red : Palette.textTertiary
            }
        },
        LirmButton {
            objectName: "openTerminal"
            text: "Open terminal"
            icon.name: "terminal"
            onClicked: editor.openTerminal()
        },
        MoreMenu {
            objectName: "folderMenu"
            visible: !editor.isGlobal

            LirmMenuItem {
                text: "Show in file manager"
                onTriggered: editor.showInFileManager()
            }
            LirmMenuItem {
                text: "Copy path"
                onTriggered: Clipboard.setText(page.payload)
            }
            T.MenuSeparator {
                implicitHeight: 9
                contentItem: Rectangle {
                    implicitHeight: 1
                    color: Palette.border
                }
            }
            LirmMenuItem {
                objectName: "removeProject"
                text: "Remove project\u2026"
                onTriggered: removeSheet.open()
            }
        }
    ]

    FolderAccountsBlock {
        editor: editor
    }
    FolderVariablesBlock {
        editor: editor
    }
    Loader {
        objectName: "folderHistory"
        // Folders only. The history hides itself while the folder has no runs; so does its place here.
        active: !editor.isGlobal
        // (Its count, not its visibility: an item inside a hidden Loader is never visible.)
        visible: active && item !== null && item.model.count > 0
        sourceComponent: FolderHistory {
            folder: page.payload
        }
    }
    FolderOptions {
        editor: editor
    }

    RemoveProjectSheet {
        id: removeSheet
        folderName: editor.title
        onConfirmed: editor.removeProject()
    }
}
