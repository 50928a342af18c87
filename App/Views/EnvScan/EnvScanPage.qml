import Lirm
import QtQuick
import QtQuick.Layouts

// The env scan page (route scan): the user picks a folder, the page has it scanned for env
// files and lists each file as a card with its warnings and one row per key; "Import…"
// opens the import sheet for that file, which has the same path scanned again after a
// successful import. Before a scan, and for a scan without files, the empty face.
// The hub is Hub.services.
Item {
    id: page
    property string payload: ""
    readonly property alias model: scan
    // The path of the file whose import sheet is open; empty without one.
    property string importing: ""

    EnvScanPageModel {
        id: scan
        services: Hub.services
    }

    PageScaffold {
        id: resultFace
        objectName: "scanResult"
        anchors.fill: parent
        visible: scan.showsFiles
        title: "Scan .env files"
        subtitle: scan.subtitle

        actions: [
            AgentsBusyIndicator {
                visible: scan.scanning
                Layout.alignment: Qt.AlignVCenter
            },
            LirmButton {
                objectName: "scanAgain"
                kind: LirmButton.Ghost
                compact: true
                text: "Scan again"
                enabled: !scan.scanning
                onClicked: scan.scan()
            },
            LirmButton {
                objectName: "chooseFolder"
                kind: LirmButton.Secondary
                text: "Choose folder…"
                onClicked: scan.pick()
            }
        ]

        Callout {
            objectName: "duplicates"
            visible: scan.duplicatesNotice !== ""
            icon: "doc.on.doc"
            color: Palette.orange
            text: scan.duplicatesNotice
        }

        Repeater {
            model: scan.files

            delegate: Block {
                id: card
                required property string path
                required property string fileTitle
                required property bool notIgnored
                required property bool canImport
                required property var warnings
                required property var entries
                objectName: "file-" + card.fileTitle
                title: card.fileTitle

                trailing: [
                    Row {
                        spacing: 8

                        Text {
                            visible: card.notIgnored
                            anchors.verticalCenter: parent.verticalCenter
                            text: "not gitignored"
                            font: Typo.small
                            color: Palette.red
                        }
                        LirmButton {
                            objectName: "import-" + card.fileTitle
                            kind: LirmButton.Primary
                            compact: true
                            text: "Import…"
                            enabled: card.canImport
                            onClicked: page.importing = card.path
                        }
                    }
                ]

                Repeater {
                    model: card.warnings

                    delegate: FillColumn {
                        id: warning
                        required property string modelData

                        RowStyle {
                            hoverable: false

                            RowLayout {
                                spacing: 6

                                SymbolIcon {
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 2
                                    name: "exclamationmark.triangle.fill"
                                    size: 11
                                    color: Palette.orange
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: warning.modelData
                                    font: Typo.small
                                    color: Palette.orange
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                        RowDivider {
                            inset: 0
                        }
                    }
                }
                Repeater {
                    model: card.entries

                    delegate: FillColumn {
                        id: key
                        required property int index
                        required property var modelData

                        RowDivider {
                            visible: key.index > 0
                        }
                        EnvKeyRow {
                            entry: key.modelData
                        }
                    }
                }
            }
        }
    }

    EmptyStateView {
        objectName: "scanEmpty"
        anchors.fill: parent
        visible: !scan.showsFiles
        title: scan.emptyTitle
        message: scan.emptyMessage
        icon: "doc.text.magnifyingglass"

        action: [
            Row {
                spacing: 8

                LirmButton {
                    objectName: "chooseFirstFolder"
                    kind: LirmButton.Primary
                    text: "Choose folder…"
                    onClicked: scan.pick()
                }
                AgentsBusyIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: scan.scanning
                }
            }
        ]
    }

    Loader {
        id: sheet
        active: page.importing !== ""
        sourceComponent: EnvImportSheet {
            reportJson: scan.reportJson(page.importing)
            page: scan
            onFinished: page.importing = ""
        }
    }
}
