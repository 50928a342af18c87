import Lirm
import QtQuick
import QtQuick.Templates as T

// The folders in which AI agents may use an account, as removable chips, with an "Add"
// menu of the known project folders not yet listed and a folder chooser. It keeps no
// list: `folders` comes from the edit sheet and each change goes back through `edited`
// with the whole new list (empty: any folder).
//
//     AiFolderPicker { folders: model.aiFolders; onEdited: list => model.aiFolders = list }
FlowLayout {
    id: picker
    property var folders: []
    signal edited(var folders)

    spacing: 6

    AiFolderPickerModel {
        id: pickerModel
        services: Hub.services
        folders: picker.folders
        onEdited: list => picker.edited(list)
    }

    Item {
        objectName: "anyFolder"
        visible: pickerModel.chips.length === 0
        implicitWidth: anyText.implicitWidth
        implicitHeight: 26

        Text {
            id: anyText
            anchors.verticalCenter: parent.verticalCenter
            text: "Any folder"
            font: Typo.small
            color: Palette.textTertiary
        }
    }
    Repeater {
        model: pickerModel.chips

        delegate: AiFolderPickerChip {
            required property var modelData
            objectName: "folderChip-" + modelData.path
            name: modelData.name
            tip: modelData.tip
            onRemoveClicked: pickerModel.remove(modelData.path)
        }
    }
    LirmButton {
        id: addButton
        objectName: "addFolder"
        kind: LirmButton.Secondary
        compact: true
        text: "Add"
        icon.name: "plus"
        font: Typo.system(11, Font.Medium)
        onClicked: addMenu.opened ? addMenu.close() : addMenu.popup(addButton, 0, addButton.height + 4)

        LirmMenu {
            id: addMenu
            objectName: "addFolderMenu"

            Instantiator {
                model: pickerModel.offered
                delegate: LirmMenuItem {
                    required property var modelData
                    text: modelData.label
                    onTriggered: pickerModel.add(modelData.path)
                }
                onObjectAdded: (index, object) => addMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => addMenu.removeItem(object)
            }
            T.MenuSeparator {
                topPadding: 4
                bottomPadding: 4
                contentItem: Rectangle {
                    implicitHeight: 1
                    color: Palette.border
                }
            }
            LirmMenuItem {
                objectName: "chooseFolder"
                text: "Choose a folder\u2026"
                onTriggered: pickerModel.choose()
            }
        }
    }
}
