import Lirm
import QtQuick
import QtQuick.Layouts

// The import sheet of one scanned env file: for each key whether it becomes an API key of
// an account, an account field or a variable of a set, or is skipped; what happens to the
// file afterwards; whether the folder is bound. "Import" runs the import, which goes on to
// its end when the sheet is closed meanwhile; after a success `page` (the scan page's
// model) scans again.
//
//     EnvImportSheet { reportJson: scan.reportJson(path); page: scan }
//
// It opens itself when made; `finished` follows the close. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string reportJson: ""
    property QtObject page: null
    readonly property alias model: sheetModel
    signal finished

    width: 780
    iconColor: Palette.accent
    title: sheetModel.title
    subtitle: sheetModel.subtitle
    closable: false
    defaultButton: importButton
    cancelButton: closeButton

    Component.onCompleted: open()
    onClosed: Qt.callLater(sheet.finished)

    EnvImportSheetModel {
        id: sheetModel
        services: Hub.services
        reportJson: sheet.reportJson
        page: sheet.page
    }

    FillColumn {
        spacing: 14

        Rectangle {
            objectName: "importItems"
            visible: sheetModel.hasPlan
            implicitHeight: 260
            radius: 10
            color: Palette.sunken
            clip: true

            ListView {
                id: list
                anchors.fill: parent
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                model: sheetModel.items
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                delegate: Item {
                    id: item
                    required property int index
                    required property string itemId
                    required property string key
                    required property string action
                    required property string account
                    required property string varset
                    required property bool secret
                    objectName: "item-" + item.itemId
                    width: ListView.view.width
                    implicitHeight: 40

                    RowLayout {
                        x: 12
                        width: parent.width - 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        Text {
                            Layout.preferredWidth: 220
                            Layout.maximumWidth: 220
                            text: item.key
                            font: Typo.mono
                            color: Palette.text
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                        Dropdown {
                            objectName: "itemAction"
                            Layout.preferredWidth: 170
                            compact: true
                            options: [{value: "credential", label: "API key of account"},
                                      {value: "field", label: "Account field"},
                                      {value: "varset", label: "Var set"}, {value: "skip", label: "Skip"}]
                            selection: item.action
                            onPicked: value => {
                                sheetModel.setAction(item.index, value);
                                selection = Qt.binding(() => item.action);
                            }
                        }
                        LirmTextField {
                            objectName: "itemAccount"
                            visible: item.action === "credential" || item.action === "field"
                            Layout.fillWidth: true
                            implicitHeight: 28
                            placeholderText: "platform/account"
                            text: item.account
                            onTextEdited: sheetModel.setAccount(item.index, text)
                        }
                        LirmTextField {
                            objectName: "itemVarset"
                            visible: item.action === "varset"
                            Layout.fillWidth: true
                            implicitHeight: 28
                            placeholderText: "var set"
                            text: item.varset
                            onTextEdited: sheetModel.setVarset(item.index, text)
                        }
                        DialogSwitch {
                            objectName: "itemSecret"
                            visible: item.action === "varset"
                            title: "secret"
                            isOn: item.secret
                            onClicked: sheetModel.setSecret(item.index, isOn)
                        }
                        Item {
                            visible: item.action === "skip"
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
        FieldLabel {
            visible: sheetModel.hasPlan
            label: "Then"

            SegmentedChoice {
                objectName: "importRewrite"
                options: [{value: "references", label: "Use lirm:// references"},
                          {value: "remove", label: "Remove imported lines"},
                          {value: "keep", label: "Leave the file"}]
                selection: sheetModel.rewrite
                onPicked: value => {
                    sheetModel.rewrite = value;
                    selection = Qt.binding(() => sheetModel.rewrite);
                }
            }
        }
        DialogSwitch {
            objectName: "importBind"
            visible: sheetModel.hasPlan
            title: "Bind this folder"
            hint: "Pick these accounts and vars for this folder"
            isOn: sheetModel.bindFolder
            onClicked: {
                sheetModel.bindFolder = isOn;
                isOn = Qt.binding(() => sheetModel.bindFolder);
            }
        }
        SelectableText {
            objectName: "importResult"
            visible: sheetModel.resultText !== ""
            text: sheetModel.resultText
            font: Typo.body
            color: Palette.green
        }
        Text {
            objectName: "importError"
            visible: sheetModel.error !== ""
            text: sheetModel.error
            font: Typo.small
            color: Palette.red
            wrapMode: Text.Wrap
        }
    }

    buttons: [
        AgentsBusyIndicator {
            visible: sheetModel.busy
            Layout.alignment: Qt.AlignVCenter
        },
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: closeButton
            objectName: "importCancel"
            kind: LirmButton.Secondary
            text: sheetModel.resultText === "" ? "Cancel" : "Close"
            onClicked: sheet.close()
        },
        LirmButton {
            id: importButton
            objectName: "importButton"
            visible: sheetModel.resultText === ""
            kind: LirmButton.Primary
            text: "Import"
            enabled: sheetModel.canImport
            onClicked: sheetModel.importFile()
        }
    ]
}
