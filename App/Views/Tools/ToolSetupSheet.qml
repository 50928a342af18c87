import Lirm
import QtQuick
import QtQuick.Layouts

// The setup wizard of one catalog tool, in numbered steps that follow the tool center,
// the jobs and the model: install it, add its accounts (login in a terminal tab or a
// pasted API key), and bind a project folder to one of them; a tool without logins ends
// with "Ready". Opens itself when made; Done or Escape closes it, then `finished`.
//
//     ToolSetupSheet { toolId: "gh" }
SheetScaffold {
    id: sheet
    property string toolId
    readonly property alias model: setup
    signal finished

    width: 540
    title: setup.name
    subtitle: setup.summary
    closable: false
    cancelButton: doneButton

    Component.onCompleted: {
        open();
        setup.start();
    }
    onClosed: Qt.callLater(sheet.finished)

    ToolSetupModel {
        id: setup
        services: Hub.services
        toolId: sheet.toolId
    }

    // While a paste-token sheet is shown for the tool's platform; closing it clears it.
    property bool pasteToken: false

    function showPasteToken() {
        if (pasteToken || setup.platformId === "") {
            return;
        }
        pasteToken = true;
        const pasted = pasteComponent.createObject(sheet.parent, {platformId: setup.platformId, initialName: ""});
        pasted.finished.connect(() => {
            sheet.pasteToken = false;
            pasted.destroy();
        });
    }

    Component {
        id: pasteComponent
        PasteTokenSheet {}
    }

    FillColumn {
        WizardStep {
            objectName: "installStep"
            readonly property var stepState: setup.steps[0]
            number: stepState.number
            title: stepState.title
            done: stepState.done
            usable: stepState.enabled
            last: stepState.last

            RowLayout {
                visible: setup.installed
                spacing: 8

                Text {
                    objectName: "installedVersion"
                    text: setup.version
                    font: Typo.mono
                    color: Palette.textSecondary
                }
                Text {
                    text: "via " + setup.originLabel
                    font: Typo.small
                    color: Palette.textTertiary
                }
                Item {
                    Layout.fillWidth: true
                }
                LirmButton {
                    objectName: "setupUpdate"
                    visible: setup.updateLabel !== ""
                    kind: LirmButton.Primary
                    compact: true
                    text: setup.updateLabel
                    enabled: !setup.updating
                    onClicked: setup.update()
                }
                Row {
                    visible: setup.upToDate
                    spacing: 4

                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark"
                        size: 11
                        color: Palette.green
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Up to date"
                        font: Typo.small
                        color: Palette.green
                    }
                }
            }
            FillColumn {
                visible: !setup.installed
                spacing: 10

                RowLayout {
                    visible: setup.showsMethodPicker
                    spacing: 10

                    Text {
                        text: "Install with"
                        font: Typo.body
                        color: Palette.textSecondary
                    }
                    Dropdown {
                        objectName: "installMethod"
                        Layout.preferredWidth: 200
                        compact: true
                        options: setup.methods
                        selection: setup.method
                        onPicked: value => setup.method = value
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                CopyField {
                    objectName: "installCommand"
                    visible: setup.method >= 0
                    text: setup.command
                }
                RowLayout {
                    spacing: 8

                    LirmButton {
                        objectName: "installButton"
                        kind: LirmButton.Primary
                        text: setup.installLabel
                        icon.name: "arrow.down.circle"
                        enabled: setup.installEnabled
                        onClicked: setup.install()
                    }
                    AgentsBusyIndicator {
                        visible: setup.installJobState === "running"
                    }
                    Text {
                        visible: setup.installJobState === "running"
                        text: "Installing in the terminal below…"
                        font: Typo.small
                        color: Palette.textSecondary
                    }
                    Text {
                        objectName: "installFailure"
                        visible: setup.installJobState === "failed"
                        Layout.fillWidth: true
                        text: setup.installJobMessage
                        font: Typo.small
                        color: Palette.red
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Item {
                        visible: setup.installJobState !== "failed"
                        Layout.fillWidth: true
                    }
                }
            }
        }

        WizardStep {
            objectName: "accountsStep"
            readonly property var stepState: setup.steps[1]
            visible: setup.supportsAccounts
            number: stepState.number
            title: stepState.title
            done: stepState.done
            usable: stepState.enabled
            last: stepState.last

            FillColumn {
                spacing: 10

                Repeater {
                    model: setup.accounts

                    delegate: RowLayout {
                        id: accountRow
                        required property var modelData
                        spacing: 8

                        StatusDot {
                            size: 7
                            color: accountRow.modelData.status === "verified" ? Palette.green
                                 : accountRow.modelData.status === "failed" ? Palette.red : Palette.orange
                        }
                        Text {
                            text: accountRow.modelData.name
                            font: Typo.bodyMedium
                            color: Palette.text
                        }
                        Text {
                            visible: accountRow.modelData.identity !== ""
                            Layout.maximumWidth: implicitWidth
                            text: accountRow.modelData.identity
                            font: Typo.small
                            color: Palette.textTertiary
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Pill {
                            visible: accountRow.modelData.status === "failed"
                            text: "Logged out"
                            color: Palette.red
                            icon: "exclamationmark.triangle.fill"
                        }
                        Text {
                            visible: accountRow.modelData.alias !== ""
                            text: accountRow.modelData.alias
                            font: Typo.mono
                            color: Palette.textSecondary
                        }
                    }
                }
                RowLayout {
                    visible: setup.canLogin || setup.canPasteToken || setup.loginJobState !== ""
                    spacing: 8

                    LirmButton {
                        objectName: "loginButton"
                        visible: setup.canLogin
                        kind: setup.loginPrimary ? LirmButton.Primary : LirmButton.Secondary
                        text: setup.loginLabel
                        icon.name: "person.badge.plus"
                        enabled: setup.loginEnabled
                        onClicked: setup.login()
                    }
                    LirmButton {
                        objectName: "pasteTokenButton"
                        visible: setup.canPasteToken
                        text: "Use an API key"
                        onClicked: sheet.showPasteToken()
                    }
                    AgentsBusyIndicator {
                        visible: setup.loginJobState === "running"
                    }
                    Text {
                        visible: setup.loginJobState === "running"
                        Layout.fillWidth: true
                        text: "Finish the login in the terminal below…"
                        font: Typo.small
                        color: Palette.textSecondary
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "loginFailure"
                        visible: setup.loginJobState === "failed"
                        Layout.fillWidth: true
                        text: setup.loginJobMessage
                        font: Typo.small
                        color: Palette.red
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Item {
                        visible: setup.loginJobState !== "running" && setup.loginJobState !== "failed"
                        Layout.fillWidth: true
                    }
                }
            }
        }

        WizardStep {
            objectName: "projectStep"
            readonly property var stepState: setup.steps[2] || ({})
            visible: setup.supportsAccounts
            number: 3
            title: stepState.title || ""
            done: !!stepState.done
            usable: !!stepState.enabled
            last: true

            FillColumn {
                spacing: 8

                RowLayout {
                    spacing: 8

                    Dropdown {
                        objectName: "bindFolder"
                        Layout.preferredWidth: 170
                        compact: true
                        options: setup.folderOptions
                        selection: setup.folder
                        onPicked: value => setup.folder = value
                    }
                    LirmButton {
                        compact: true
                        text: "Other…"
                        onClicked: setup.chooseFolder()
                    }
                    Dropdown {
                        objectName: "bindAccount"
                        Layout.preferredWidth: 130
                        compact: true
                        options: setup.accountOptions
                        selection: setup.account
                        onPicked: value => setup.account = value
                    }
                    LirmButton {
                        objectName: "bindSave"
                        kind: LirmButton.Primary
                        compact: true
                        text: "Save"
                        enabled: setup.saveEnabled
                        onClicked: setup.bind()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                Text {
                    objectName: "bindCaption"
                    text: setup.caption
                    textFormat: setup.boundNote !== "" ? Text.PlainText : Text.MarkdownText
                    font: Typo.small
                    color: setup.boundNote !== "" ? Palette.green : Palette.textTertiary
                    wrapMode: Text.Wrap
                }
            }
        }

        WizardStep {
            objectName: "readyStep"
            readonly property var stepState: setup.steps[1]
            visible: !setup.supportsAccounts
            number: 2
            title: "Ready"
            done: stepState.done
            usable: stepState.enabled
            last: true

            Text {
                text: setup.readyText
                textFormat: Text.MarkdownText
                font: Typo.small
                color: Palette.textSecondary
                wrapMode: Text.Wrap
            }
        }

        Text {
            objectName: "setupError"
            visible: setup.error !== ""
            topPadding: 8
            text: setup.error
            font: Typo.small
            color: Palette.red
            wrapMode: Text.Wrap
        }
    }

    buttons: [
        LirmButton {
            objectName: "docsButton"
            visible: setup.docsUrl !== ""
            kind: LirmButton.Ghost
            compact: true
            text: "Docs"
            Layout.leftMargin: -8
            onClicked: setup.openDocs()
        },
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: doneButton
            objectName: "doneButton"
            text: "Done"
            onClicked: sheet.close()
        }
    ]
}
