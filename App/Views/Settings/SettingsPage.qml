import Lirm
import QtQuick

// The settings page: start at login and the tray icon, background checks, appearance,
// approvals, the terminal shortcuts, the agents, links into other pages, backup, usage
// sharing, and the Advanced fold with the server, the paths and the command line.
PageScaffold {
    id: root
    property string payload: ""
    readonly property alias model: settings
    property bool showAdvanced: false

    title: "Settings"

    SettingsPageModel {
        id: settings
        services: Hub.services
    }
    // Shims installed or removed elsewhere show when the page does.
    Component.onCompleted: settings.refreshShims()

    Component {
        id: turnOffSheet

        SettingsConfirmSheet {
            id: sheet
            objectName: "confirmTurnOff"
            title: "Turn off shortcuts? This removes all lirm commands and the PATH lines."
            confirmText: "Turn off"
            danger: true
            onConfirmed: settings.uninstallShims()
            onFinished: sheet.destroy()
        }
    }

    Block {
        title: "General"

        BoundSettingToggle {
            objectName: "openAtLogin"
            title: "Open at login"
            detail: "Keeps Lirm ready for the CLI and AI tools."
            value: settings.openAtLogin
            onFlipped: on => settings.openAtLogin = on
        }
        RowDivider {}
        BoundSettingToggle {
            objectName: "showInTray"
            title: "Show in the tray"
            detail: value ? "Keeps an icon in the tray while the window is closed."
                          : "No tray icon. Start Lirm again to bring the window back."
            value: settings.showInTray
            onFlipped: on => settings.showInTray = on
        }
        RowDivider {}
        BoundSettingToggle {
            objectName: "checkLogins"
            title: "Check logins in the background"
            detail: "Every 6 hours. Notifies you when one stops working."
            value: settings.checkLogins
            onFlipped: on => settings.checkLogins = on
        }
        RowDivider {}
        BoundSettingToggle {
            objectName: "autoUpdateTools"
            title: "Update tools automatically"
            detail: "Minor updates install in the background. Major ones wait for you."
            value: settings.autoUpdateTools
            onFlipped: on => settings.autoUpdateTools = on
        }
        RowDivider {}
        RowStyle {
            hoverable: false

            Item {
                implicitHeight: Math.max(appearanceLabel.implicitHeight, appearanceChoice.implicitHeight)

                Text {
                    id: appearanceLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Appearance"
                    font: Typo.body
                    color: Palette.text
                }
                SegmentedChoice {
                    id: appearanceChoice
                    objectName: "appearance"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 220
                    options: [{value: "light", label: "Light"}, {value: "dark", label: "Dark"},
                              {value: "system", label: "System"}]
                    selection: settings.appearance
                    onPicked: value => {
                        settings.appearance = value;
                        selection = Qt.binding(() => settings.appearance);
                    }
                }
            }
        }
    }

    AutoApproveSettings {
        objectName: "approvals"
    }

    Block {
        title: "Terminal"

        BoundSettingToggle {
            objectName: "accountShortcuts"
            title: "Account shortcuts"
            detail: "Type `vd` and the like in any terminal." + (settings.shimsNote ? "\n" + settings.shimsNote : "")
            value: settings.shimsInstalled
            onFlipped: on => {
                if (on) {
                    settings.installShims();
                } else {
                    turnOffSheet.createObject(root);
                }
            }
        }
        RowDivider {}
        BoundSettingToggle {
            objectName: "plainCommands"
            title: "Folder picks the account"
            detail: "For plain `vercel`, `gh`, `claude`."
            enabled: settings.shimsInstalled
            value: settings.plainCommands
            onFlipped: on => settings.plainCommands = on
        }
        RowDivider {}
        RowStyle {
            hoverable: false

            FillColumn {
                spacing: 8

                FillColumn {
                    spacing: 2

                    Text {
                        text: "Show the account in your prompt"
                        font: Typo.body
                        color: Palette.text
                        wrapMode: Text.Wrap
                    }
                    Text {
                        text: "Shows e.g. `claude:work` on the right of your prompt in bound folders. Add to ~/.zshrc:"
                        textFormat: Text.MarkdownText
                        font: Typo.small
                        color: Palette.textSecondary
                        wrapMode: Text.Wrap
                    }
                }
                CopyField {
                    objectName: "promptLine"
                    text: "setopt PROMPT_SUBST; RPROMPT='%F{8}$(lirm prompt)%f'"
                }
            }
        }
        RowDivider {}
        BoundSettingToggle {
            objectName: "autoCloseTabs"
            title: "Close finished tabs"
            detail: "Errors stay open."
            value: settings.autoCloseTabs
            onFlipped: on => settings.autoCloseTabs = on
        }
        RowDivider {
            visible: settings.hasCommands
        }
        ShortcutCommandsRow {
            objectName: "commandsRow"
            visible: settings.hasCommands
            model: settings
        }
    }

    ConnectAgentsPanel {
        objectName: "connectAgents"
        title: "AI agents"
    }

    Block {
        SettingsLink {
            objectName: "setUpWithAI"
            icon: "sparkles"
            title: "Set up with AI"
            detail: "An agent adds tools and accounts"
            onClicked: settings.go("agent")
        }
    }

    Block {
        title: "Variables"

        SettingsLink {
            objectName: "sharedVariables"
            icon: "list.bullet"
            title: "Shared variables"
            detail: "Reused across projects"
            onClicked: settings.go("varsets")
        }
        RowDivider {
            inset: 42
        }
        SettingsLink {
            objectName: "importEnv"
            icon: "doc.text.magnifyingglass"
            title: "Import .env files"
            detail: "Move secrets into the keyring"
            onClicked: settings.go("scan")
        }
    }

    Block {
        title: "Backup"

        BackupRow {
            objectName: "backupRow"
            model: settings
        }
    }

    Block {
        title: "Privacy"

        BoundSettingToggle {
            objectName: "shareUsage"
            title: "Share usage totals"
            detail: "Commands per day, by known tool and agent. Never commands, folders or accounts."
            value: settings.shareUsage
            onFlipped: on => settings.shareUsage = on
        }
        RowDivider {}
        RowStyle {
            hoverable: false

            Text {
                text: "Logins, tokens and secret values are never sent to Lirm."
                font: Typo.small
                color: Palette.textSecondary
                wrapMode: Text.Wrap
            }
        }
    }

    FillColumn {
        spacing: 12

        FoldHeader {
            objectName: "advancedFold"
            title: "Advanced"
            open: root.showAdvanced
            onOpenChanged: root.showAdvanced = open
        }
        Collapsible {
            objectName: "advanced"
            expanded: root.showAdvanced

            FillColumn {
                spacing: 12

                Block {
                    InfoRow {
                        label: "Server"
                        value: settings.serverState
                    }
                    RowDivider {}
                    InfoRow {
                        label: "Data"
                        value: settings.dataPath
                        mono: true
                    }
                    RowDivider {}
                    InfoRow {
                        label: "Log"
                        value: settings.logPath
                        mono: true
                    }
                    RowDivider {}
                    InfoRow {
                        label: "Secrets"
                        value: "Desktop keyring"
                    }
                    RowDivider {}
                    RowStyle {
                        hoverable: false

                        Item {
                            implicitHeight: advancedButtons.implicitHeight

                            Row {
                                id: advancedButtons
                                spacing: 6

                                LirmButton {
                                    objectName: "openLog"
                                    kind: LirmButton.Secondary
                                    compact: true
                                    text: "Open log"
                                    onClicked: settings.openLog()
                                }
                                LirmButton {
                                    objectName: "openData"
                                    kind: LirmButton.Secondary
                                    compact: true
                                    text: "Open data folder"
                                    onClicked: settings.openDataFolder()
                                }
                                LirmButton {
                                    objectName: "restartServer"
                                    kind: LirmButton.Secondary
                                    compact: true
                                    text: "Restart server"
                                    onClicked: settings.restartServer()
                                }
                            }
                        }
                    }
                }
                Block {
                    title: "Command line"

                    RowStyle {
                        hoverable: false

                        FillColumn {
                            spacing: 8

                            CodeText {
                                text: settings.examples
                                lines: 10
                            }
                            Text {
                                text: settings.pathLinesText
                                font: Typo.small
                                color: Palette.textSecondary
                                wrapMode: Text.Wrap
                            }
                            Repeater {
                                model: settings.pathLines

                                delegate: CopyField {
                                    required property string modelData
                                    text: modelData
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
