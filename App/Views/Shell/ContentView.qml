import Lirm
import QtQuick

// The window's content: the onboarding page until the user finished it or a platform
// exists, else the main layout (sidebar, divider, and the page column with the banner,
// the page of the route and the terminal dock); the command palette over everything
// while it is open, and the sheet of the first waiting request (an approval before a
// secret prompt), over the onboarding page too.
Item {
    id: root
    property Window window: null
    readonly property alias state: viewState
    readonly property real sidebarWidth: viewState.sidebarWidth(width)
    readonly property alias page: page
    readonly property alias palette: palette
    readonly property alias sidebar: sidebar

    ContentViewState {
        id: viewState
        services: Hub.services
    }

    // Made only while it shows: each first run scans afresh.
    Loader {
        id: onboarding
        anchors.fill: parent
        active: !viewState.showsMain
        visible: active
        focus: active
        sourceComponent: OnboardingView {
            onFinished: viewState.onboarded = true
        }
    }

    Item {
        id: mainLayout
        anchors.fill: parent
        visible: viewState.showsMain

        VisualEffect {
            id: sidebarBackground
            width: root.sidebarWidth
            height: parent.height
            material: "sidebar"
        }
        Sidebar {
            id: sidebar
            anchors.fill: sidebarBackground
        }
        Rectangle {
            id: divider
            x: root.sidebarWidth
            width: 1
            height: parent.height
            color: Palette.border
        }
        Rectangle {
            id: column
            x: divider.x + 1
            width: Math.max(0, parent.width - x)
            height: parent.height
            color: Palette.canvas
            clip: true

            BannerView {
                id: banner
                width: parent.width
                visible: viewState.banner !== ""
                text: viewState.banner
                onDismiss: viewState.dismissBanner()
            }
            Loader {
                id: page
                readonly property string key: viewState.pageKey
                y: banner.visible ? banner.height : 0
                width: parent.width
                height: Math.max(0, parent.height - y - (dock.active ? dock.height : 0))
                // A new key is a new page with fresh view state (another folder's editor).
                onKeyChanged: show()
                Component.onCompleted: show()

                function show() {
                    const names = {
                        accounts: "../Accounts/AccountsPage.qml",
                        varsets: "../Variables/SharedVariablesPage.qml",
                        varset: "../Variables/VarSetEditor.qml",
                        folder: "../Folders/BindingEditor.qml",
                        activity: "../Activity/ActivityPage.qml",
                        agent: "../Agents/AgentsPage.qml",
                        scan: "../EnvScan/EnvScanPage.qml",
                        settings: "../Settings/SettingsPage.qml",
                        tools: "../Tools/ToolsPage.qml",
                    };
                    setSource("", {});
                    setSource(names[viewState.page] || names.accounts, {payload: viewState.routePayload});
                }
            }
            // A click on the page takes the keyboard back from the dock's terminal: the
            // page's rows and blank space take no focus of their own. Over the page, so
            // it sees the press before the page's scrolling takes it; it takes none.
            Item {
                x: page.x
                y: page.y
                width: page.width
                height: page.height

                PointHandler {
                    objectName: "pageFocusTaker"
                    onActiveChanged: {
                        if (active && viewState.isTerminal(root.Window.activeFocusItem))
                            page.forceActiveFocus(Qt.MouseFocusReason);
                    }
                }
            }
            // A page's add-account controls ask the window for the wizard.
            Connections {
                target: page.item
                ignoreUnknownSignals: true
                function onAddAccountRequested(platform, token) {
                    viewState.requestAddAccount(platform, token);
                }
            }
            Loader {
                id: dock
                anchors.bottom: parent.bottom
                width: parent.width
                height: viewState.terminalHeight
                active: viewState.dockAvailable && viewState.dockShown
                source: active ? "../Terminal/TerminalDock.qml" : ""
                onLoaded: {
                    item.dockHeight = Qt.binding(() => viewState.terminalHeight);
                    item.dockHeightChanged.connect(() => viewState.terminalHeight = item.dockHeight);
                }
            }
        }
    }

    CommandPalette {
        id: palette
        anchors.fill: parent
        opacity: viewState.showPalette && viewState.showsMain ? 1 : 0
        visible: opacity > 0
        onAddAccount: platform => viewState.requestAddAccount(platform)

        Behavior on opacity {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutQuad
            }
        }
    }

    PendingSheetsModel {
        id: pending
        services: viewState.services
    }
    Loader {
        id: sheet
        readonly property string key: pending.sheet === "approval" ? "a-" + pending.requestId
                                    : pending.sheet === "prompt" ? "s-" + pending.promptId : ""
        // Each request gets a sheet of its own, made afresh; it opens itself.
        onKeyChanged: show()
        Component.onCompleted: show()

        function show() {
            setSource("", {});
            if (pending.sheet === "approval") {
                setSource("../Sheets/ApprovalSheet.qml", {requestId: pending.requestId});
            } else if (pending.sheet === "prompt") {
                setSource("../Sheets/SecretPromptSheet.qml", {promptId: pending.promptId});
            }
        }
    }
    Loader {
        id: addAccount
        readonly property string key: viewState.addAccountId
        // One wizard per request; the request goes when its wizard has finished.
        onKeyChanged: show()
        Component.onCompleted: show()
        onLoaded: {
            const id = item.requestId;
            item.finished.connect(() => {
                if (viewState.addAccountId === id) {
                    viewState.clearAddAccount();
                }
            });
        }

        function show() {
            setSource("", {});
            if (key !== "") {
                setSource("../Accounts/AddAccountSheet.qml", {
                    requestId: key,
                    platformId: viewState.addAccountPlatform,
                    token: viewState.addAccountToken
                });
            }
        }
    }
}
