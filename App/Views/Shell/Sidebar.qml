import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The left column of the main window: the search field that opens the palette, the
// navigation list (Accounts and the project folders; only it scrolls), the Tools,
// Activity and Settings rows, the auto-approve notice while it is on, and the server
// status line with the terminal button.
Item {
    id: sidebar
    readonly property alias model: sideModel

    SidebarModel {
        id: sideModel
        services: Hub.services
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        T.AbstractButton {
            id: search
            objectName: "sidebarSearch"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 6
            Layout.bottomMargin: 10
            implicitHeight: searchLabel.implicitHeight + 12
            padding: 0
            Accessible.role: Accessible.Button
            Accessible.name: "Search"
            onClicked: sideModel.openPalette()

            background: Rectangle {
                radius: 7
                color: Palette.surface
                border.width: 1
                border.color: Palette.border
            }
            contentItem: Item {
                SymbolIcon {
                    id: searchSymbol
                    x: 9
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 11
                    color: Palette.textSecondary
                }
                Text {
                    id: searchLabel
                    x: searchSymbol.x + searchSymbol.width + 7
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Search"
                    font: Typo.body
                    color: Palette.textSecondary
                }
                Text {
                    x: parent.width - width - 9
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Ctrl+K"
                    font: Typo.caption
                    color: Palette.textTertiary
                }
            }
        }

        Flickable {
            id: navigation
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: navColumn.implicitHeight + 12
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            T.ScrollBar.vertical: LirmScrollBar {}

            Column {
                id: navColumn
                x: 8
                width: navigation.width - 16
                spacing: 1

                NavRow {
                    objectName: "row-accounts"
                    width: parent.width
                    symbol: "person.2"
                    title: "Accounts"
                    trailing: sideModel.accountsTrailing
                    badge: sideModel.accountsBadge
                    selected: sideModel.selectedRow === "accounts"
                    onClicked: sideModel.open("accounts")
                }
                SidebarSection {
                    id: projects
                    width: parent.width
                    title: "Projects"

                    IconButton {
                        objectName: "addProject"
                        systemName: "plus"
                        help: "Add a project folder"
                        tint: Palette.textSecondary
                        onClicked: sideModel.chooseFolder()
                    }
                }
                NavRow {
                    objectName: "row-folder:global"
                    width: parent.width
                    symbol: "globe"
                    title: "All folders"
                    selected: sideModel.selectedRow === "folder:global"
                    onClicked: sideModel.open("folder:global")
                }
                Repeater {
                    model: sideModel.folders

                    NavRow {
                        required property string path
                        required property string name
                        required property string tooltip
                        objectName: "row-folder:" + path
                        width: navColumn.width
                        symbol: "folder"
                        title: name
                        help: tooltip
                        selected: sideModel.selectedRow === "folder:" + path
                        onClicked: sideModel.open("folder:" + path)
                    }
                }
                SidebarHint {
                    objectName: "addProjectHint"
                    width: parent.width
                    visible: sideModel.folders.count === 0
                    text: "Add a project folder"
                    onClicked: sideModel.chooseFolder()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: bottomGroup.implicitHeight + 16

            Hairline {
                width: parent.width
            }
            Column {
                id: bottomGroup
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 1

                NavRow {
                    objectName: "row-tools"
                    width: parent.width
                    symbol: "package-x-generic-symbolic"
                    title: "Tools"
                    trailing: sideModel.toolsTrailing
                    help: sideModel.toolsTooltip
                    selected: sideModel.selectedRow === "tools"
                    onClicked: sideModel.open("tools")
                }
                NavRow {
                    objectName: "row-activity"
                    width: parent.width
                    symbol: "clock"
                    title: "Activity"
                    selected: sideModel.selectedRow === "activity"
                    onClicked: sideModel.open("activity")
                }
                NavRow {
                    objectName: "row-settings"
                    width: parent.width
                    symbol: "gearshape"
                    title: "Settings"
                    selected: sideModel.selectedRow === "settings"
                    onClicked: sideModel.open("settings")
                }
            }
        }

        Item {
            id: notice
            objectName: "autoApproveNotice"
            visible: sideModel.autoApproveShown
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 6
            implicitHeight: Math.max(noticeText.implicitHeight, stop.implicitHeight)

            HoverHandler {
                id: noticeHover
            }
            SymbolIcon {
                id: shield
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.shield.fill"
                size: 11
                color: Palette.orange
            }
            Text {
                id: noticeText
                x: shield.width + 6
                width: Math.max(0, stop.x - x - 4)
                anchors.verticalCenter: parent.verticalCenter
                text: sideModel.autoApproveText
                font: Typo.caption
                color: Palette.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            T.AbstractButton {
                id: stop
                x: parent.width - width
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: stopText.implicitWidth
                implicitHeight: stopText.implicitHeight
                text: "Stop"
                onClicked: sideModel.stopAutoApprove()
                contentItem: Text {
                    id: stopText
                    text: stop.text
                    font: Typo.caption
                    color: Palette.accent
                }
                background: Item {}
            }
            HelpTip {
                text: "Approvals are said yes to without asking. Production accounts still ask."
                visible: noticeHover.hovered
            }
        }

        Item {
            id: status
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 10
            implicitHeight: 26

            HoverHandler {
                id: statusHover
            }
            StatusDot {
                id: dot
                objectName: "serverDot"
                anchors.verticalCenter: parent.verticalCenter
                size: 6
                color: sideModel.serverRunning ? Palette.green : Palette.red
            }
            Text {
                objectName: "serverText"
                x: dot.width + 7
                anchors.verticalCenter: parent.verticalCenter
                text: sideModel.serverRunning ? "Running" : "Server off"
                font: Typo.caption
                color: Palette.textTertiary
            }
            IconButton {
                objectName: "terminalToggle"
                x: parent.width - width + 5
                anchors.verticalCenter: parent.verticalCenter
                visible: sideModel.hasTerminalTabs
                systemName: "terminal"
                help: sideModel.showTerminals ? "Hide terminal (Ctrl+J)" : "Show terminal (Ctrl+J)"
                tint: sideModel.showTerminals ? Palette.text : Palette.textTertiary
                onClicked: sideModel.toggleTerminals()
            }
            HelpTip {
                text: sideModel.serverStatus
                visible: statusHover.hovered && sideModel.serverStatus !== ""
            }
        }
    }
}
