import Lirm
import QtQuick
import QtQuick.Layouts

// One tool's section on the Accounts page: the header (name, command, "not installed",
// Install, the dashboard link, "+", the gear's action list) over a card of AccountRows,
// or "No accounts yet." with "Use a token" and "Log in". Account requests go out as
// `addAccountRequested`; the logic is ToolSectionModel's; the hub is Hub.services.
//
//     ToolSection { platformId: "github" }
FillColumn {
    id: root
    property string platformId
    readonly property alias model: section
    signal addAccountRequested(string platform, bool token)

    spacing: 8

    ToolSectionModel {
        id: section
        services: Hub.services
        platformId: root.platformId
    }
    Component.onCompleted: section.lookUp()

    function present(component, properties) {
        const sheet = component.createObject(root, properties);
        sheet.finished.connect(() => sheet.destroy());
        return sheet;
    }

    function openSettings() {
        const list = present(actionListComponent, {
            title: section.displayName,
            subtitle: section.command,
            items: section.settingsItems()
        });
        list.chosen.connect(run);
    }

    function run(action) {
        switch (action) {
        case "apiKey":
            root.addAccountRequested(root.platformId, true);
            break;
        case "open":
            section.openDashboard();
            break;
        case "edit":
            if (section.added) {
                present(editorComponent, {platformId: root.platformId});
            }
            break;
        case "agent":
            section.askAgent();
            break;
        case "checkInstall":
            section.checkInstallAgain();
            break;
        case "remove":
            present(confirmComponent, {title: "Remove " + section.displayName + "?", actionText: "Remove"})
                .confirmed.connect(section.removePlatform);
            break;
        }
    }

    Component {
        id: actionListComponent
        ActionListSheet {}
    }
    Component {
        id: editorComponent
        ManifestEditorSheet {}
    }
    Component {
        id: confirmComponent
        AccountsConfirmSheet {}
    }

    RowLayout {
        id: header
        objectName: "sectionHeader"
        Layout.fillWidth: true
        spacing: 8

        // 14 in on the left, 9 on the right, as the card's rows line up.
        Item {
            Layout.preferredWidth: 6
        }
        Text {
            objectName: "sectionTitle"
            Layout.alignment: Qt.AlignBaseline
            text: section.displayName
            font: Typo.section
            color: Palette.text
            maximumLineCount: 1
            elide: Text.ElideRight
            // It keeps its width before the others shrink.
            Layout.minimumWidth: Math.min(implicitWidth, 60)
        }
        Text {
            objectName: "sectionCommand"
            Layout.alignment: Qt.AlignBaseline
            text: section.command
            font: Typo.mono
            color: Palette.textTertiary
            maximumLineCount: 1
        }
        Text {
            objectName: "notInstalled"
            Layout.alignment: Qt.AlignBaseline
            visible: section.installed === "no"
            text: "not installed"
            font: Typo.small
            color: Palette.orange
            maximumLineCount: 1
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 4
        }
        LirmButton {
            id: installButton
            objectName: "installButton"
            visible: section.showsInstall
            enabled: !section.installing
            kind: LirmButton.Ghost
            compact: true
            text: "Install"
            onClicked: section.install()
            HoverHandler {
                id: installHover
            }
            HelpTip {
                text: section.installCommand
                visible: installHover.hovered
            }
        }
        IconButton {
            objectName: "dashboardLink"
            visible: section.dashboard !== ""
            systemName: "arrow.up.right"
            help: "Open " + section.displayName + " in the browser"
            tint: Palette.textSecondary
            onClicked: section.openDashboard()
        }
        IconButton {
            objectName: "addAccount"
            systemName: "plus"
            help: "Add a " + section.displayName + " account"
            tint: Palette.textSecondary
            onClicked: root.addAccountRequested(root.platformId, false)
        }
        IconButton {
            objectName: "toolSettings"
            Layout.rightMargin: 9
            systemName: "gearshape"
            help: section.displayName + " settings"
            tint: Palette.textSecondary
            onClicked: root.openSettings()
        }
    }

    Block {
        objectName: "accountsCard"

        Repeater {
            model: section.accounts

            delegate: FillColumn {
                id: entry
                required property int index
                required property string accountId

                RowDivider {
                    visible: entry.index > 0
                    inset: 32
                }
                AccountRow {
                    objectName: "account-" + entry.accountId
                    accountId: entry.accountId
                }
            }
        }
        RowStyle {
            objectName: "noAccounts"
            visible: section.accounts.count === 0
            hoverable: false

            RowLayout {
                spacing: 6

                Text {
                    text: "No accounts yet."
                    font: Typo.body
                    color: Palette.textTertiary
                    maximumLineCount: 1
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 4
                }
                LirmButton {
                    objectName: "useToken"
                    visible: section.tokenLogin
                    kind: LirmButton.Ghost
                    compact: true
                    text: "Use a token"
                    onClicked: root.addAccountRequested(root.platformId, true)
                }
                LirmButton {
                    id: loginButton
                    objectName: "logIn"
                    compact: true
                    text: "Log in"
                    onClicked: root.addAccountRequested(root.platformId, false)
                    HoverHandler {
                        id: loginHover
                    }
                    HelpTip {
                        text: "Opens your browser to log in. This login is kept apart from your others."
                        visible: loginHover.hovered
                    }
                }
            }
        }
    }
}
