import Lirm
import QtQuick
import QtQuick.Layouts

// Every component of the design system in each of its states, on one page. Looks that
// need a pointer or focus (hover, pressed, the focus ring) are shown through the
// components' preview properties.
PageScaffold {
    id: gallery

    component Caption: Text {
        font: Typo.caption
        color: Palette.textTertiary
    }
    component Swatch: Column {
        id: swatch
        required property string name
        readonly property color value: Palette[name]
        width: 124
        spacing: 4

        Rectangle {
            width: 124
            height: 36
            radius: 8
            color: swatch.value
            border.width: 1
            border.color: Palette.border
        }
        Text {
            width: 124
            text: swatch.name
            font: Typo.small
            color: Palette.text
            elide: Text.ElideRight
        }
        Caption {
            text: swatch.value.toString().toUpperCase()
            font: Typo.mono
        }
    }
    component Sample: RowStyle {
        id: sample
        property string label
        default property alias sampleContent: holder.data
        hoverable: false

        Item {
            implicitHeight: Math.max(sampleCaption.implicitHeight, holder.implicitHeight)

            Caption {
                id: sampleCaption
                width: 110
                text: sample.label
                wrapMode: Text.Wrap
            }
            FlowLayout {
                id: holder
                x: 126
                width: parent.width - x
                spacing: 8
            }
        }
    }

    // A sample whose parts stand one under the other, each as wide as the column.
    component StackSample: RowStyle {
        id: stackSample
        property string label
        default property alias sampleContent: stack.data
        hoverable: false

        Item {
            implicitHeight: Math.max(stackCaption.implicitHeight, stack.implicitHeight)

            Caption {
                id: stackCaption
                width: 110
                text: stackSample.label
                wrapMode: Text.Wrap
            }
            FillColumn {
                id: stack
                x: 126
                width: parent.width - x
                spacing: 10
            }
        }
    }

    // A sheet's layout shown in place, framed like the sheet.
    component SheetPreview: Item {
        id: preview
        default property alias sheetContent: frame.data
        implicitHeight: frame.height

        Rectangle {
            id: frame
            width: Math.min(480, preview.width)
            height: children.length > 0 ? children[0].implicitHeight : 0
            radius: 12
            color: Palette.surface
            border.width: 1
            border.color: Palette.border
        }
    }

    title: "Design system"
    subtitle: "Palette, type scale, scaffolds, rows, display components, buttons, fields, sheets and choice controls, each in its states."
    actions: [
        SegmentedChoice {
            objectName: "appearanceChoice"
            options: [{value: Palette.System, label: "System"}, {value: Palette.Light, label: "Light"},
                      {value: Palette.Dark, label: "Dark"}]
            selection: Palette.scheme
            onPicked: value => Palette.scheme = value
        },
        LirmButton {
            objectName: "showSheet"
            kind: LirmButton.Primary
            text: "Show sheet"
            onClicked: sheet.open()
        }
    ]

    Block {
        title: "Palette"

        RowStyle {
            hoverable: false

            FlowLayout {
                spacing: 12

                Repeater {
                    model: ["canvas", "surface", "sunken", "hover", "selected", "border", "borderStrong", "text",
                            "textSecondary", "textTertiary", "ink", "onInk", "green", "orange", "red", "purple",
                            "accent", "cardShadow", "ambientShadow", "terminalBackground", "terminalForeground"]

                    delegate: Swatch {
                        required property string modelData
                        name: modelData
                    }
                }
            }
        }
    }

    Block {
        title: "Type scale"

        Repeater {
            model: [["largeTitle", "Large title 26 semibold"], ["title", "Title 15 semibold"],
                    ["section", "Section 13 semibold"], ["body", "Body 13 regular"],
                    ["bodyMedium", "Body medium 13 medium"], ["small", "Small 12 regular"],
                    ["caption", "Caption 11 regular"], ["mono", "mono 12 regular"],
                    ["monoMedium", "monoMedium 12 medium"]]

            delegate: RowStyle {
                id: typeRow
                required property var modelData
                hoverable: false

                Text {
                    text: typeRow.modelData[1]
                    font: Typo[typeRow.modelData[0]]
                    color: Palette.text
                    elide: Text.ElideRight
                }
            }
        }
    }

    Block {
        title: "Cards"

        trailing: [
            LirmButton {
                compact: true
                kind: LirmButton.Ghost
                text: "Trailing"
            }
        ]

        InfoRow {
            label: "Title"
            value: "A card with a title and trailing controls"
        }
    }
    Block {
        trailing: [
            IconButton {
                systemName: "plus"
                help: "Add"
            }
        ]

        InfoRow {
            label: "Trailing"
            value: "Trailing controls, no title"
        }
    }
    Block {
        InfoRow {
            label: "Plain"
            value: "Neither title nor trailing controls"
        }
    }

    Block {
        title: "Rows and dividers"

        RowStyle {
            Text {
                text: "Hoverable row at rest"
                font: Typo.body
                color: Palette.text
            }
        }
        RowDivider {}
        RowStyle {
            id: revealRow
            previewState: "hover"

            RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: "Hovered row, its controls revealed"
                    font: Typo.body
                    color: Palette.text
                }
                HoverReveal {
                    revealed: revealRow.rowHovered

                    IconButton {
                        systemName: "trash"
                        help: "Remove"
                    }
                }
            }
        }
        RowDivider {
            inset: 0
        }
        RowStyle {
            id: hiddenRow

            RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: "Row with hidden controls (divider above: inset 0)"
                    font: Typo.body
                    color: Palette.text
                    elide: Text.ElideRight
                }
                HoverReveal {
                    revealed: hiddenRow.rowHovered

                    IconButton {
                        systemName: "trash"
                        help: "Remove"
                    }
                }
            }
        }
        Hairline {}
        RowStyle {
            hoverable: false
            previewState: "hover"

            Text {
                text: "Row that is not hoverable, under a hairline"
                font: Typo.body
                color: Palette.text
            }
        }
    }

    Block {
        title: "Sections"

        RowStyle {
            hoverable: false

            FillColumn {
                spacing: 8

                FoldHeader {
                    id: openHeader
                    title: "Open section"
                    open: true
                }
                Collapsible {
                    expanded: openHeader.open

                    Text {
                        text: "The content of an open section, at its natural height."
                        font: Typo.body
                        color: Palette.textSecondary
                        wrapMode: Text.Wrap
                    }
                }
                FoldHeader {
                    id: shutHeader
                    title: "Shut section"
                }
                Collapsible {
                    expanded: shutHeader.open

                    Text {
                        text: "Hidden content."
                        font: Typo.body
                        color: Palette.textSecondary
                    }
                }
            }
        }
    }

    Block {
        title: "Display"

        Sample {
            label: "Pill"

            Pill {
                text: "Active"
                color: Palette.green
                icon: "checkmark.circle.fill"
            }
            Pill {
                text: "Expiring"
                color: Palette.orange
                icon: "exclamationmark.triangle.fill"
            }
            Pill {
                text: "Logged out"
                color: Palette.red
            }
            Pill {
                text: "prod"
                color: Palette.purple
                icon: "lock.fill"
            }
            Pill {
                text: "Secondary"
            }
        }
        RowDivider {}
        Sample {
            label: "StatusDot"

            Repeater {
                model: ["green", "orange", "red", "purple", "textTertiary"]

                delegate: StatusDot {
                    required property string modelData
                    color: Palette[modelData]
                    size: 8
                }
            }
            StatusDot {
                color: Palette.accent
                size: 12
            }
        }
        RowDivider {}
        Sample {
            label: "Monogram"

            Monogram {
                name: "vercel"
            }
            Monogram {
                name: "ßtudio"
            }
            Monogram {
                name: "émile"
                size: 36
            }
            Monogram {
                name: ""
            }
            Monogram {
                name: "gh"
                size: 20
            }
        }
        RowDivider {}
        StackSample {
            label: "CodeText, 3 of 5 lines"

            CodeText {
                lines: 3
                text: "wrangler deploy --env production\nnpm run build\ngh auth status\nvercel link\nfly deploy"
            }
        }
        RowDivider {}
        StackSample {
            label: "CopyField"

            CopyField {
                text: "lirm://vercel/work:full"
            }
            CopyField {
                text: "/home/developer/projects/a-very-long-folder-name/with/many/levels/and/an/env/file/.env.production"
            }
            CopyField {
                text: "Copied state"
                copied: true
            }
        }
    }

    Block {
        title: "Info rows"

        InfoRow {
            label: "Identity"
            value: "dev@example.com"
        }
        RowDivider {}
        InfoRow {
            label: "Config folder"
            value: "~/.local/share/Lirm/accounts/gh/4f1c"
            mono: true
        }
        RowDivider {}
        InfoRow {
            label: "Nickname"
        }
        RowDivider {}
        InfoRow {
            label: "Alias"
            value: ""
            mono: true
        }
    }

    Block {
        title: "Empty state"

        EmptyStateView {
            implicitHeight: 240
            title: "No accounts yet"
            message: "Add an account to keep its login in a folder of its own, then bind project folders to it."
            icon: "person.badge.plus"
            action: LirmButton {
                kind: LirmButton.Primary
                text: "Add account"
                icon.name: "plus"
            }
        }
    }

    Block {
        title: "Callouts"

        RowStyle {
            hoverable: false

            FillColumn {
                spacing: 8

                Callout {
                    icon: "exclamationmark.triangle.fill"
                    text: "Two accounts claim this folder. The nearer binding wins."
                    color: Palette.orange
                    trailing: LirmButton {
                        compact: true
                        text: "Review"
                    }
                }
                Callout {
                    icon: "exclamationmark.circle.fill"
                    text: "Could not open the database: disk full. Using a temporary store."
                    color: Palette.red
                }
                Callout {
                    icon: "checkmark.circle.fill"
                    text: "Logged in as dev@example.com."
                    color: Palette.green
                }
                Callout {
                    icon: "sparkles"
                    text: "Agents reach your accounts through the lirm MCP server."
                    color: Palette.purple
                }
            }
        }
    }

    Block {
        title: "Buttons"

        Repeater {
            model: [[LirmButton.Primary, "Primary"], [LirmButton.Secondary, "Secondary"],
                    [LirmButton.Ghost, "Ghost"], [LirmButton.Danger, "Danger"]]

            delegate: Sample {
                id: kindSample
                required property var modelData
                label: modelData[1]

                LirmButton {
                    kind: kindSample.modelData[0]
                    text: "At rest"
                }
                LirmButton {
                    kind: kindSample.modelData[0]
                    text: "Hovered"
                    previewState: "hover"
                }
                LirmButton {
                    kind: kindSample.modelData[0]
                    text: "Pressed"
                    previewState: "pressed"
                }
                LirmButton {
                    kind: kindSample.modelData[0]
                    text: "Disabled"
                    enabled: false
                }
                LirmButton {
                    kind: kindSample.modelData[0]
                    compact: true
                    text: "Compact"
                }
                LirmButton {
                    kind: kindSample.modelData[0]
                    compact: true
                    text: "Compact disabled"
                    enabled: false
                }
            }
        }
        RowDivider {}
        Sample {
            label: "With a symbol"

            LirmButton {
                kind: LirmButton.Primary
                text: "Add account"
                icon.name: "plus"
            }
            LirmButton {
                text: "Refresh"
                icon.name: "arrow.clockwise"
            }
            LirmButton {
                kind: LirmButton.Danger
                compact: true
                text: "Remove"
                icon.name: "trash"
            }
        }
        RowDivider {}
        Sample {
            label: "IconButton, MoreMenu"

            IconButton {
                systemName: "gearshape"
                help: "Settings"
            }
            IconButton {
                systemName: "doc.on.doc"
                help: "Copy"
                previewState: "hover"
            }
            IconButton {
                systemName: "xmark"
                help: "Close"
                tint: Palette.red
            }
            MoreMenu {
                LirmMenuItem {
                    text: "Log in again"
                }
                LirmMenuItem {
                    text: "Rename…"
                }
                LirmMenuItem {
                    text: "Remove"
                }
            }
        }
    }

    Block {
        title: "Text fields"

        StackSample {
            label: "LirmTextField in a FieldLabel"

                FieldLabel {
                    label: "Name"
                    hint: "Shown in the sidebar and in shims."

                    LirmTextField {
                        placeholderText: "work"
                    }
                }
                FieldLabel {
                    label: "Focused"

                    LirmTextField {
                        text: "personal"
                        previewFocus: true
                    }
                }
                FieldLabel {
                    label: "Monospaced"
                    hint: ""

                    LirmTextField {
                        mono: true
                        text: "WRANGLER_API_TOKEN"
                    }
                }
                FieldLabel {
                    label: "Disabled"

                    LirmTextField {
                        enabled: false
                        text: "read-only"
                    }
                }
        }
    }

    Block {
        title: "Sheet"

        RowStyle {
            hoverable: false

            FillColumn {
                spacing: 16

                SheetPreview {
                    SheetLayout {
                        anchors.fill: parent
                        icon: "key.fill"
                        iconColor: Palette.orange
                        title: "Allow claude to use vercel/work?"
                        subtitle: "An agent asks to run a command with this account's login."
                        closable: true

                        CodeText {
                            text: "vercel deploy --prod"
                            lines: 2
                        }

                        buttons: [
                            Item {
                                Layout.fillWidth: true
                            },
                            LirmButton {
                                text: "Deny"
                            },
                            LirmButton {
                                kind: LirmButton.Primary
                                text: "Allow"
                            }
                        ]
                    }
                }
                SheetPreview {
                    SheetLayout {
                        anchors.fill: parent
                        title: "A sheet without icon, close control or buttons"

                        Text {
                            text: "Its content follows the header 20 below and ends at the 24 margin."
                            font: Typo.body
                            color: Palette.textSecondary
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }

    Block {
        title: "Choice controls"

        Sample {
            label: "SegmentedChoice"

            SegmentedChoice {
                width: 240
                options: [{value: "light", label: "Light"}, {value: "dark", label: "Dark"},
                          {value: "system", label: "System"}]
                selection: "system"
            }
            SegmentedChoice {
                width: 240
                options: [{value: "a", label: "No match"}, {value: "b", label: "Selected"}]
                selection: "c"
            }
        }
        RowDivider {}
        Sample {
            label: "Dropdown"

            Dropdown {
                width: 200
                options: [{value: "work", label: "vercel/work"}, {value: "personal", label: "vercel/personal"}]
                selection: "work"
            }
            Dropdown {
                width: 200
                compact: true
                quiet: true
                options: [{value: "inherit", label: "Inherit (compact, quiet)"}]
                selection: "inherit"
            }
            Dropdown {
                width: 200
                mono: true
                options: [{value: "inject", label: "inject (mono)"}]
                selection: "inject"
            }
            Dropdown {
                width: 200
                options: [{value: "a", label: "Not selected"}]
                selection: "missing"
            }
        }
        RowDivider {}
        RowStyle {
            hoverable: false

            FillColumn {
                spacing: 12

                DialogSwitch {
                    title: "Open at login"
                    hint: "Starts Lirm in the background when you log in."
                    isOn: true
                }
                DialogSwitch {
                    title: "Off, without a hint"
                }
            }
        }
        RowDivider {}
        Sample {
            label: "ChipToggle, FlowLayout"

            Repeater {
                model: ["claude", "gh", "vercel", "wrangler", "aws", "supabase", "neon", "railway", "fly", "stripe",
                        "npm"]

                delegate: ChipToggle {
                    required property string modelData
                    required property int index
                    text: modelData
                    on: index % 3 === 0
                    onClicked: on = !on
                }
            }
        }
    }

    Block {
        title: "Settings rows"

        SettingToggle {
            title: "Show in the tray"
            isOn: true
        }
        RowDivider {}
        SettingToggle {
            objectName: "plainShims"
            title: "Plain shims"
            detail: "For plain `vercel`, `gh`, `claude`. The shims choose the account of the folder you are in, so every command of a bound project runs with its login."
            isOn: false
        }
        RowDivider {}
        SettingToggle {
            title: "Disabled"
            detail: "Drawn at half opacity and ignores clicks."
            isOn: true
            enabled: false
        }
        RowDivider {}
        SettingsLink {
            icon: "terminal"
            title: "Shims and PATH"
            detail: "Install the shim folder and the PATH lines of your shell."
        }
        RowDivider {}
        SettingsLink {
            icon: "globe"
            title: "A hovered link whose detail is far too long to fit on its single line"
            detail: "Its detail is cut to one line however long it is, so the row keeps its height in every width."
            previewState: "hover"
        }
    }

    Block {
        title: "Sidebar material"

        VisualEffect {
            implicitHeight: 48

            Text {
                anchors.centerIn: parent
                text: "VisualEffect"
                font: Typo.body
                color: Palette.textSecondary
            }
        }
    }

    SheetScaffold {
        id: sheet
        objectName: "gallerySheet"
        icon: "lock.fill"
        iconColor: Palette.accent
        title: "Enter the secret for WRANGLER_API_TOKEN"
        subtitle: "Typed here, it goes to the keyring and never to the agent."
        closable: true
        defaultButton: saveButton
        cancelButton: cancelButton

        LirmTextField {
            id: secretField
            focus: true
            mono: true
            echoMode: TextInput.Password
            placeholderText: "Secret value"
        }

        buttons: [
            Item {
                Layout.fillWidth: true
            },
            LirmButton {
                id: cancelButton
                text: "Cancel"
                onClicked: sheet.close()
            },
            LirmButton {
                id: saveButton
                kind: LirmButton.Primary
                text: "Save"
                enabled: secretField.text !== ""
                onClicked: sheet.close()
            }
        ]
    }
}
