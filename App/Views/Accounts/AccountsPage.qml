import Lirm
import QtQuick
import QtQuick.Layouts

// The Accounts page (route accounts): the approval requests waiting for the user, the
// empty state when there is no tool at all, and one ToolSection per tool. Every control
// that adds an account sends `addAccountRequested(platform, token)` (an empty platform
// for none); the window presents the add-account wizard for it. The hub is Hub.services.
PageScaffold {
    id: page
    property string payload: ""
    readonly property alias pageModel: pageModel
    signal addAccountRequested(string platform, bool token)

    title: "Accounts"
    subtitle: "Start an account here, or type its shortcut in any terminal."

    AccountsPageModel {
        id: pageModel
        services: Hub.services
        onAddAccountRequested: (platform, token) => page.addAccountRequested(platform, token)
    }

    actions: [
        LirmButton {
            objectName: "addAccountButton"
            kind: LirmButton.Primary
            text: "Add account"
            icon.name: "plus"
            onClicked: pageModel.addAccount("", false)
        }
    ]

    Block {
        objectName: "approvals"
        visible: pageModel.approvals.count > 0
        title: "Waiting for you"

        Repeater {
            model: pageModel.approvals

            delegate: FillColumn {
                id: approval
                required property int index
                required property string requestId
                required property string title
                required property string line

                RowDivider {
                    visible: approval.index > 0
                    inset: 14
                }
                RowStyle {
                    objectName: "approval-" + approval.requestId
                    hoverable: false

                    RowLayout {
                        spacing: 12

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Text {
                                Layout.fillWidth: true
                                text: approval.title
                                font: Typo.bodyMedium
                                color: Palette.text
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "approvalLine"
                                Layout.fillWidth: true
                                text: approval.line
                                font: Typo.mono
                                color: Palette.textSecondary
                                maximumLineCount: 1
                                elide: Text.ElideRight
                            }
                        }
                        LirmButton {
                            objectName: "deny"
                            compact: true
                            text: "Deny"
                            onClicked: pageModel.deny(approval.requestId)
                        }
                        LirmButton {
                            objectName: "approve"
                            kind: LirmButton.Primary
                            compact: true
                            text: "Approve"
                            onClicked: pageModel.approve(approval.requestId)
                        }
                    }
                }
            }
        }
    }

    Item {
        objectName: "emptyState"
        visible: pageModel.empty
        implicitHeight: emptyColumn.implicitHeight + 20

        ColumnLayout {
            id: emptyColumn
            y: 20
            width: parent.width
            spacing: 10

            Text {
                text: "No accounts yet"
                font: Typo.title
                color: Palette.text
            }
            Text {
                Layout.fillWidth: true
                text: "Add one for any CLI: Claude Code, Vercel, Cloudflare, GitHub or your own tool. Each account keeps its own login."
                font: Typo.body
                color: Palette.textSecondary
                wrapMode: Text.WordWrap
            }
            LirmButton {
                objectName: "addFirstAccount"
                Layout.topMargin: 4
                text: "Add your first account"
                onClicked: pageModel.addAccount("", false)
            }
        }
    }

    Repeater {
        model: pageModel.sections

        delegate: ToolSection {
            required platformId
            objectName: "section-" + platformId
            onAddAccountRequested: (platform, token) => pageModel.addAccount(platform, token)
        }
    }
}
