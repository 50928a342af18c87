import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// One account's card in its tool's section: the header (status dot, name, identity and
// pills, shortcut, "Log in again", Start, chevron) folds the details out on a click:
// where the account is used, Terminal, "Check login", the switches On and Default, and
// the gear's action list (edit, API keys, git identity, copy the reference, the login
// folder, remove). The logic is AccountRowModel's; the hub is Hub.services.
//
//     AccountRow { accountId: "<id>" }
Item {
    id: root
    property string accountId
    property bool expanded: false
    readonly property alias model: row
    readonly property bool hovered: headerHover.hovered

    implicitHeight: card.implicitHeight
    implicitWidth: 480

    AccountRowModel {
        id: row
        services: Hub.services
        accountId: root.accountId
    }

    // The small captioned switch of the details.
    component InlineSwitch: T.AbstractButton {
        id: control
        property string title
        property bool on: false
        property string help: ""
        signal switched(bool on)

        padding: 0
        hoverEnabled: false
        implicitWidth: switchRow.implicitWidth
        implicitHeight: switchRow.implicitHeight
        Accessible.role: Accessible.CheckBox
        Accessible.name: title
        Accessible.checked: on
        onClicked: control.switched(!control.on)

        contentItem: Row {
            id: switchRow
            spacing: 6

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.title
                textFormat: Text.PlainText
                font: Typo.small
                color: Palette.textSecondary
            }
            SwitchIndicator {
                anchors.verticalCenter: parent.verticalCenter
                on: control.on
            }
        }
        HoverHandler {
            id: switchHover
        }
        HelpTip {
            text: control.help
            visible: switchHover.hovered && control.help !== ""
        }
    }

    // One place where the account is used.
    component UsageChip: Item {
        id: chip
        property var tag: ({})
        readonly property color tint: Palette[tag.color] || Palette.textSecondary

        implicitWidth: chipRow.implicitWidth + 16
        implicitHeight: 20

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Palette.faded(chip.tint, 0.12)
        }
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 4

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: chip.tag.symbol || ""
                size: 9
                color: chip.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.tag.label || ""
                font: Typo.system(11, Font.Medium)
                color: chip.tint
                maximumLineCount: 1
            }
        }
        HoverHandler {
            id: chipHover
        }
        HelpTip {
            text: chip.tag.full || ""
            visible: chipHover.hovered
        }
    }

    function toggle() {
        expanded = !expanded;
    }

    function present(component, properties) {
        const sheet = component.createObject(root, properties);
        sheet.finished.connect(() => sheet.destroy());
        return sheet;
    }

    function openSettings() {
        const list = present(actionListComponent, {
            title: row.ref,
            subtitle: row.identity,
            items: row.settingsItems()
        });
        list.chosen.connect(run);
    }

    function run(action) {
        switch (action) {
        case "edit":
            present(editComponent, {accountId: root.accountId});
            break;
        case "apiKeys":
            present(apiKeysComponent, {accountId: root.accountId});
            break;
        case "git":
            present(gitComponent, {accountId: root.accountId});
            break;
        case "copy":
            row.copyRef();
            break;
        case "folder":
            row.showLoginFolder();
            break;
        case "remove":
            confirmRemove();
            break;
        }
    }

    function confirmRemove() {
        const confirm = present(confirmComponent, {
            title: "Remove " + row.ref + "?",
            message: row.removeMessage(),
            actionText: "Remove account and its tokens"
        });
        confirm.confirmed.connect(row.remove);
    }

    Component {
        id: actionListComponent
        ActionListSheet {}
    }
    Component {
        id: editComponent
        AccountEditSheet {}
    }
    Component {
        id: apiKeysComponent
        ApiKeysSheet {}
    }
    Component {
        id: gitComponent
        GitIdentitySheet {}
    }
    Component {
        id: confirmComponent
        AccountsConfirmSheet {}
    }

    FillColumn {
        id: card
        width: parent.width
        opacity: row.enabled ? 1 : 0.6
        layer.enabled: !row.enabled && GraphicsInfo.api !== GraphicsInfo.Software

        Item {
            id: header
            objectName: "accountHeader"
            implicitHeight: Math.max(46, headerRow.implicitHeight + 12)

            Rectangle {
                anchors.fill: parent
                color: headerHover.hovered || root.expanded ? Palette.sunken : "transparent"
                Behavior on color {
                    ColorAnimation {
                        duration: 120
                        easing.type: Easing.OutQuad
                    }
                }
            }
            HoverHandler {
                id: headerHover
            }
            MouseArea {
                objectName: "accountToggle"
                anchors.fill: parent
                onClicked: root.toggle()
            }

            RowLayout {
                id: headerRow
                x: 14
                width: parent.width - 28
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Item {
                    Layout.preferredWidth: 8
                    Layout.preferredHeight: 8
                    StatusDot {
                        objectName: "statusDot"
                        anchors.centerIn: parent
                        size: 7
                        color: Palette[row.statusColor]
                        Accessible.role: Accessible.Indicator
                        Accessible.name: row.statusText
                        HoverHandler {
                            id: dotHover
                        }
                        HelpTip {
                            text: row.statusText
                            visible: dotHover.hovered
                        }
                    }
                }

                // The first of three variants that fits: the whole identity, the identity
                // cut to 90, no identity; the name and the pills stay in each.
                Item {
                    id: summary
                    objectName: "summary"
                    readonly property real fixedWidth: nameText.implicitWidth
                                                      + (pillRow.visible ? 8 + pillRow.implicitWidth : 0)
                    readonly property real identityWidth: row.showsIdentity
                                                         ? row.summaryIdentityWidth(width, fixedWidth, identityMeasure.implicitWidth)
                                                         : 0
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    implicitHeight: summaryRow.implicitHeight
                    clip: true

                    Text {
                        id: identityMeasure
                        visible: false
                        text: row.identity
                        font: Typo.body
                    }
                    Row {
                        id: summaryRow
                        spacing: 8
                        anchors.verticalCenter: parent.verticalCenter

                        Text {
                            id: nameText
                            objectName: "accountName"
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.name
                            font: Typo.bodyMedium
                            color: Palette.text
                            maximumLineCount: 1
                        }
                        Text {
                            id: identityText
                            objectName: "accountIdentity"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: summary.identityWidth !== 0
                            width: summary.identityWidth < 0 ? identityMeasure.implicitWidth : summary.identityWidth
                            text: row.identity
                            font: Typo.body
                            color: Palette.textTertiary
                            maximumLineCount: 1
                            elide: Text.ElideMiddle
                            HoverHandler {
                                id: identityHover
                            }
                            HelpTip {
                                text: row.identity
                                visible: identityHover.hovered
                            }
                        }
                        Row {
                            id: pillRow
                            objectName: "pills"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: pillRepeater.count > 0
                            spacing: 6

                            Repeater {
                                id: pillRepeater
                                model: row.pills

                                delegate: Pill {
                                    required property var modelData
                                    text: modelData.text
                                    color: Palette[modelData.color]
                                    icon: modelData.icon
                                }
                            }
                        }
                    }
                }
                Item {
                    objectName: "aliasGroup"
                    visible: row.alias !== ""
                    Layout.preferredWidth: Math.max(40, aliasText.implicitWidth)
                    implicitHeight: aliasText.implicitHeight

                    Text {
                        id: aliasText
                        objectName: "alias"
                        anchors.right: parent.right
                        text: row.alias
                        font: Typo.mono
                        color: Palette.textSecondary
                        maximumLineCount: 1
                        HoverHandler {
                            id: aliasHover
                        }
                        HelpTip {
                            text: "Type " + row.alias + " in any terminal to start " + row.command + " as " + row.ref
                            visible: aliasHover.hovered
                        }
                    }
                }
                LirmButton {
                    objectName: "reloginButton"
                    visible: row.status === "failed"
                    kind: LirmButton.Primary
                    compact: true
                    text: "Log in again"
                    icon.name: "arrow.clockwise"
                    onClicked: row.relogin()
                    HoverHandler {
                        id: reloginHover
                    }
                    HelpTip {
                        text: "The login stopped working. Log in again in this account's own folder."
                        visible: reloginHover.hovered
                    }
                }
                LirmButton {
                    id: startButton
                    objectName: "startButton"
                    compact: true
                    text: "Start"
                    icon.name: "play.fill"
                    enabled: row.enabled
                    onClicked: row.start()
                    HoverHandler {
                        id: startHover
                    }
                    HelpTip {
                        text: "Run " + row.command + " as " + row.ref
                        visible: startHover.hovered
                    }
                }
                Item {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "chevron.right"
                        size: 10
                        color: Palette.textTertiary
                        rotation: root.expanded ? 90 : 0
                        Behavior on rotation {
                            ExpandAnimation {}
                        }
                    }
                }
            }
        }

        Collapsible {
            objectName: "accountDetails"
            expanded: root.expanded

            Rectangle {
                color: Palette.sunken
                implicitHeight: details.implicitHeight + 16

                ColumnLayout {
                    id: details
                    x: 32
                    y: 2
                    width: parent.width - 46
                    spacing: 12

                    FlowLayout {
                        objectName: "usageTags"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 22
                        spacing: 6

                        Text {
                            objectName: "noUsage"
                            visible: usageRepeater.count === 0
                            text: "Not picked by any folder yet"
                            font: Typo.small
                            color: Palette.textTertiary
                        }
                        Repeater {
                            id: usageRepeater
                            model: root.expanded ? row.usageTags : []

                            delegate: UsageChip {
                                required property var modelData
                                tag: modelData
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 26
                        spacing: 8

                        LirmButton {
                            id: terminalButton
                            objectName: "terminalButton"
                            compact: true
                            text: "Terminal"
                            icon.name: "terminal"
                            enabled: row.enabled
                            onClicked: row.openTerminal()
                            HoverHandler {
                                id: terminalHover
                            }
                            HelpTip {
                                text: "Open a shell logged in as " + row.ref
                                visible: terminalHover.hovered
                            }
                        }
                        LirmButton {
                            id: checkButton
                            objectName: "checkLoginButton"
                            compact: true
                            text: "Check login"
                            enabled: !row.verifying
                            onClicked: row.verify()

                            contentItem: Row {
                                spacing: 5

                                Item {
                                    width: 12
                                    height: 12
                                    anchors.verticalCenter: parent.verticalCenter

                                    SymbolIcon {
                                        id: checkIcon
                                        anchors.centerIn: parent
                                        name: row.verifying ? "arrow.clockwise" : "checkmark.circle"
                                        size: 11
                                        color: checkButton.foreground

                                        RotationAnimator on rotation {
                                            from: 0
                                            to: 360
                                            duration: 1000
                                            loops: Animation.Infinite
                                            running: row.verifying
                                            // Stopped mid-turn, the checkmark would stay tilted.
                                            onRunningChanged: {
                                                if (!running) {
                                                    checkIcon.rotation = 0;
                                                }
                                            }
                                        }
                                    }
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: checkButton.text
                                    font: checkButton.font
                                    color: checkButton.foreground
                                }
                            }
                        }
                        Rectangle {
                            Layout.leftMargin: 6
                            Layout.rightMargin: 6
                            Layout.preferredWidth: 1
                            Layout.preferredHeight: 16
                            color: Palette.border
                        }
                        InlineSwitch {
                            objectName: "enabledSwitch"
                            title: "On"
                            on: row.enabled
                            help: "Off: Lirm never uses this account"
                            onSwitched: value => row.setEnabled(value)
                        }
                        InlineSwitch {
                            objectName: "defaultSwitch"
                            Layout.leftMargin: 8
                            title: "Default"
                            on: row.isDefault
                            help: "Used for " + row.command + " when no folder picks another account"
                            onSwitched: value => row.setDefault(value)
                        }
                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 8
                        }
                        IconButton {
                            objectName: "accountSettings"
                            systemName: "gearshape"
                            help: "Edit, API keys, remove"
                            tint: Palette.textSecondary
                            onClicked: root.openSettings()
                        }
                    }
                }
            }
        }
    }
}
