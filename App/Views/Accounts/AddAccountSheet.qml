import Lirm
import QtQuick
import QtQuick.Layouts

// The add-account wizard for one request of the window: first the tool, then the account
// of that tool (browser login, install, or a pasted key).
//
//     AddAccountSheet { requestId: "<id>"; platformId: "gh"; token: false }
//
// It opens itself when made and sends `finished` after it closed. With a preselected tool
// it opens on the account step. "Use a token" (or a request for the key path) hands over
// to a PasteTokenSheet: the wizard closes and `finished` follows the paste-token sheet's
// own. Return picks the first tool in the search field and presses "Log in" only while
// that button is enabled; Escape cancels. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string requestId
    property string platformId
    property bool token: false
    readonly property alias model: wizard
    // The paste-token sheet that took over, while it is open.
    property var pasteSheet: null
    property bool handingOver: false
    readonly property string shownStep: wizard.step
    readonly property bool wantsPaste: wizard.pasteToken
    signal finished

    width: 480
    iconColor: Palette.accent
    title: wizard.title
    subtitle: wizard.subtitle
    closable: false
    defaultButton: shownStep === "account" ? loginButton : null
    cancelButton: cancelButton

    Component.onCompleted: {
        wizard.appear();
        if (!handingOver) {
            open();
        }
    }
    onOpened: focusStep()
    onClosed: {
        if (!handingOver) {
            Qt.callLater(sheet.finished);
        }
    }
    // Later: the step's own change is still being announced.
    onShownStepChanged: Qt.callLater(() => {
        // The sheet may be gone by then.
        if (wizard) {
            wizard.appear();
            sheet.focusStep();
        }
    })
    onWantsPasteChanged: {
        if (wantsPaste) {
            handOver();
        }
    }

    Component.onDestruction: {
        if (pasteSheet) {
            pasteSheet.destroy();
        }
    }

    function focusStep() {
        if (shownStep === "tool") {
            searchField.forceActiveFocus();
        } else {
            nameField.forceActiveFocus();
        }
    }
    function handOver() {
        if (handingOver) {
            return;
        }
        handingOver = true;
        close();
        pasteSheet = pasteComponent.createObject(sheet.parent, {
            platformId: wizard.pastePlatformId,
            initialName: wizard.pasteName
        });
        pasteSheet.finished.connect(() => {
            pasteSheet.destroy();
            pasteSheet = null;
            sheet.finished();
        });
    }

    component Spinner: Item {
        implicitWidth: 16
        implicitHeight: 16
        Accessible.role: Accessible.Indicator
        Accessible.name: "Working"

        SymbolIcon {
            anchors.centerIn: parent
            name: "arrow.clockwise"
            size: 13
            color: Palette.textSecondary

            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: parent.visible
            }
        }
    }

    AddAccountSheetModel {
        id: wizard
        services: Hub.services
        platformId: sheet.platformId
        wantsToken: sheet.token
        onDone: sheet.close()
    }
    Component {
        id: pasteComponent

        PasteTokenSheet {}
    }

    FillColumn {
        objectName: "toolStep"
        visible: sheet.shownStep === "tool"
        spacing: 10

        LirmTextField {
            id: searchField
            objectName: "toolSearch"
            focus: sheet.shownStep === "tool"
            placeholderText: "Search or type any CLI name"
            text: wizard.query
            Accessible.name: "Search or type any CLI name"
            onTextEdited: wizard.query = text
            Keys.onReturnPressed: event => {
                wizard.submitQuery();
                event.accepted = true;
            }
            Keys.onEnterPressed: event => {
                wizard.submitQuery();
                event.accepted = true;
            }
        }
        Block {
            objectName: "toolList"
            visible: wizard.options.count > 0

            Repeater {
                model: wizard.options

                delegate: FillColumn {
                    id: option
                    required property int index
                    required property string toolId
                    required property string displayName
                    required property string note

                    RowDivider {
                        visible: option.index > 0
                        inset: 14
                    }
                    RowButton {
                        objectName: "tool-" + option.toolId
                        Accessible.name: option.displayName
                        onClicked: wizard.choose(option.toolId)

                        RowLayout {
                            spacing: 10

                            Text {
                                text: option.displayName
                                font: Typo.bodyMedium
                                color: Palette.text
                            }
                            Text {
                                text: option.note
                                font: Typo.small
                                color: Palette.textTertiary
                            }
                            Item {
                                Layout.fillWidth: true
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
        }
    }

    FillColumn {
        objectName: "accountStep"
        visible: sheet.shownStep === "account"
        spacing: 14

        FieldLabel {
            label: "Name"
            hint: "e.g. work or personal. Leave empty to use the login's name."

            LirmTextField {
                id: nameField
                objectName: "accountName"
                focus: sheet.shownStep === "account"
                placeholderText: "work"
                text: wizard.name
                Accessible.name: "Name"
                onTextEdited: wizard.name = text
            }
        }
        Callout {
            objectName: "installNotice"
            visible: wizard.notice !== ""
            icon: "arrow.down.circle"
            color: Palette.orange
            text: wizard.notice

            trailing: [
                Spinner {
                    visible: wizard.installing
                },
                LirmButton {
                    objectName: "install"
                    visible: !wizard.installing && wizard.canInstall
                    enabled: !wizard.busy
                    kind: LirmButton.Secondary
                    compact: true
                    text: "Install"
                    onClicked: wizard.install()
                },
                LirmButton {
                    objectName: "setUpWithAi"
                    visible: !wizard.installing && !wizard.canInstall
                    kind: LirmButton.Secondary
                    compact: true
                    text: "Set up with AI"
                    onClicked: wizard.setUpWithAi()
                }
            ]
        }
        Text {
            objectName: "wizardError"
            visible: wizard.error !== ""
            text: wizard.error
            font: Typo.small
            color: Palette.red
            wrapMode: Text.Wrap
        }
    }

    buttons: [
        LirmButton {
            objectName: "back"
            visible: sheet.shownStep === "account" && wizard.showsBack
            kind: LirmButton.Ghost
            compact: true
            text: "Back"
            Layout.leftMargin: -8
            onClicked: wizard.back()
        },
        LirmButton {
            objectName: "useToken"
            visible: sheet.shownStep === "account" && wizard.tokenLogin
            enabled: !wizard.busy
            kind: LirmButton.Ghost
            compact: true
            text: "Use a token"
            Layout.leftMargin: wizard.showsBack ? 0 : -8
            onClicked: wizard.usePasteToken()
        },
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "cancel"
            kind: LirmButton.Secondary
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: loginButton
            objectName: "login"
            visible: sheet.shownStep === "account"
            kind: LirmButton.Primary
            text: "Log in"
            enabled: wizard.canLogin
            onClicked: wizard.login()
        }
    ]
}
