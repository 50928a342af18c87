import Lirm
import QtQuick
import QtQuick.Templates as T

// The command palette over the window: a search field, the ranked entries and the key
// hints. Up and Down move the selection (wrapping), Return runs it, Escape and a click
// on the backdrop close. The add-account entries ask the window for its sheet.
Item {
    id: palette
    signal addAccount(string platform)
    readonly property alias model: paletteModel
    readonly property alias field: field
    readonly property alias list: list

    PaletteModel {
        id: paletteModel
        services: Hub.services
        onAddAccountRequested: platform => palette.addAccount(platform)
        onIndexChanged: {
            if (index >= 0 && index < list.count) {
                list.positionViewAtIndex(index, ListView.Contain);
            }
        }
    }

    onVisibleChanged: {
        if (visible) {
            paletteModel.index = 0;
            field.forceActiveFocus();
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    MouseArea {
        objectName: "paletteBackdrop"
        anchors.fill: parent
        onClicked: paletteModel.close()
    }

    Item {
        id: panel
        width: Math.min(580, palette.width - 40)
        height: panelColumn.implicitHeight
        x: (palette.width - width) / 2
        y: 90

        SoftShadow {
            readonly property real spread: 45
            x: -spread
            y: -spread + 12
            width: panel.width + 2 * spread
            height: panel.height + 2 * spread
            inset: spread
            radius: 15
            cornerRadius: 14
            color: Qt.rgba(0, 0, 0, 0.18)
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Palette.surface
            border.width: 1
            border.color: Palette.border
        }
        // Clicks inside the panel never reach the backdrop.
        MouseArea {
            anchors.fill: parent
        }

        Column {
            id: panelColumn
            width: parent.width

            Item {
                width: parent.width
                height: field.implicitHeight + 28

                SymbolIcon {
                    id: glass
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 13
                    color: Palette.textTertiary
                }
                T.TextField {
                    id: field
                    objectName: "paletteField"
                    x: glass.x + glass.width + 10
                    width: parent.width - x - 16
                    anchors.verticalCenter: parent.verticalCenter
                    // The template has no size of its own.
                    implicitHeight: 24
                    verticalAlignment: TextInput.AlignVCenter
                    padding: 0
                    text: paletteModel.query
                    onTextChanged: paletteModel.query = text
                    font.family: Typo.body.family
                    font.pixelSize: 15
                    color: Palette.text
                    selectionColor: Palette.faded(Palette.accent, 0.3)
                    selectedTextColor: Palette.text
                    background: Item {}

                    Text {
                        anchors.fill: parent
                        verticalAlignment: Text.AlignVCenter
                        visible: field.length === 0 && field.preeditText === ""
                        text: "Search accounts, var sets, folders, actions…"
                        font: field.font
                        color: Palette.textTertiary
                    }

                    Keys.onPressed: event => {
                        switch (event.key) {
                        case Qt.Key_Down:
                            paletteModel.move(1);
                            break;
                        case Qt.Key_Up:
                            paletteModel.move(-1);
                            break;
                        case Qt.Key_Escape:
                            paletteModel.close();
                            break;
                        case Qt.Key_Return:
                        case Qt.Key_Enter:
                            // Ctrl+Return arrives here as a plain Return (CommandReturn).
                            if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) {
                                return;
                            }
                            paletteModel.runSelected();
                            break;
                        default:
                            return;
                        }
                        event.accepted = true;
                    }
                }
            }
            Hairline {
                width: parent.width
            }
            Item {
                width: parent.width
                height: paletteModel.results.count > 0 ? Math.min(list.contentHeight + 12, 360) : noMatches.implicitHeight + 40

                ListView {
                    id: list
                    objectName: "paletteList"
                    anchors.fill: parent
                    anchors.margins: 6
                    visible: count > 0
                    clip: true
                    spacing: 2
                    boundsBehavior: Flickable.StopAtBounds
                    model: paletteModel.results
                    currentIndex: paletteModel.index
                    highlightFollowsCurrentItem: false
                    // Rows made ahead of time are made asynchronously, and a keystroke that
                    // drops them while they are being made leaves a warning behind.
                    cacheBuffer: 0
                    T.ScrollBar.vertical: LirmScrollBar {}

                    delegate: PaletteRow {
                        width: ListView.view.width
                        selected: index === paletteModel.index
                        onClicked: paletteModel.runAt(index)
                    }
                }
                Text {
                    id: noMatches
                    objectName: "paletteNoMatches"
                    x: 20
                    y: 20
                    visible: paletteModel.results.count === 0
                    text: "No matches"
                    font: Typo.body
                    color: Palette.textTertiary
                }
            }
            Hairline {
                width: parent.width
            }
            Row {
                x: 14
                height: 32
                spacing: 14

                Repeater {
                    model: [{key: "↑↓", label: "move"}, {key: "↵", label: "open"}, {key: "esc", label: "close"}]

                    Row {
                        required property var modelData
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4

                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: keyText.implicitWidth + 8
                            height: keyText.implicitHeight + 2
                            radius: 4
                            color: Palette.sunken

                            Text {
                                id: keyText
                                anchors.centerIn: parent
                                text: modelData.key
                                font.family: Typo.caption.family
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                color: Palette.textSecondary
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.label
                            font: Typo.caption
                            color: Palette.textTertiary
                        }
                    }
                }
            }
        }
    }
}
