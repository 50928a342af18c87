import Lirm
import QtQuick
import QtQuick.Templates as T

// The terminal dock at the bottom of the main window: a drag handle, the strip of tab
// chips with the dock's own controls, and the selected tab's live terminal.
//
// Interface for the window that places it:
//     TerminalDock {
//         dockHeight: storedHeight                      // real, the height the window stores
//         onDockHeightChanged: storedHeight = dockHeight
//     }
// The dock is exactly `dockHeight` tall (width from its anchors or layout). A drag on the
// handle writes `dockHeight` (clamped to 140...620); the window stores it. The window shows
// the dock while Hub.model.showTerminals is true and Hub.services has at least one tab;
// the dock's own buttons hide it by clearing showTerminals (the hide button, or closing the
// last tab with its chip). Hiding it keeps every tab and its process; each tab keeps its
// own terminal item, so showing the dock again shows the same screen.
Rectangle {
    id: dock
    property real dockHeight: 260
    // The dock's view model, for tests and the window.
    readonly property alias model: dockModel

    objectName: "terminalDock"
    implicitHeight: dockHeight
    height: dockHeight
    color: Palette.canvas

    TerminalDockModel {
        id: dockModel
        services: Hub.services
    }

    // The handle: dragging up makes the dock taller. Scene coordinates, because the
    // handle itself moves while the dock grows.
    Item {
        id: handle
        objectName: "dockHandle"
        width: parent.width
        height: 8

        Rectangle {
            anchors.centerIn: parent
            width: 36
            height: 4
            radius: 2
            color: Palette.borderStrong
        }
        MouseArea {
            property real pressY: 0
            anchors.fill: parent
            cursorShape: Qt.SizeVerCursor
            preventStealing: true
            onPressed: mouse => pressY = mapToItem(null, mouse.x, mouse.y).y
            onPositionChanged: mouse => dock.dockHeight = dockModel.dragTo(dock.dockHeight, mapToItem(null, mouse.x, mouse.y).y - pressY)
            onReleased: dockModel.endDrag()
            onCanceled: dockModel.endDrag()
        }
    }

    SoftShadow {
        // Offset 2 down.
        anchors.fill: card
        anchors.margins: -20
        anchors.topMargin: -18
        anchors.bottomMargin: -22
        inset: 20
        radius: 5
        cornerRadius: 12
        color: Qt.rgba(0, 0, 0, 0.12)
    }

    Rectangle {
        id: card
        objectName: "terminalCard"
        anchors {
            top: handle.bottom
            left: parent.left
            right: parent.right
            bottom: parent.bottom
            leftMargin: 12
            rightMargin: 12
            bottomMargin: 12
        }
        radius: 12
        color: Palette.terminalBackground

        Item {
            id: strip
            width: parent.width
            height: stripRow.implicitHeight + 14

            Row {
                id: stripRow
                x: 10
                width: parent.width - 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

                Flickable {
                    id: chipScroller
                    width: Math.max(0, stripRow.width - controls.width - stripRow.spacing)
                    height: chips.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    contentWidth: chips.implicitWidth
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    Row {
                        id: chips
                        spacing: 4

                        Repeater {
                            model: dockModel
                            delegate: TerminalTabChip {
                                required property var tab
                                required property string tabId
                                objectName: "chip-" + tabId
                                onSelect: dockModel.select(tab)
                                onClose: dockModel.close(tab)
                            }
                        }
                    }
                }

                Row {
                    id: controls
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    T.CheckBox {
                        id: autoClose
                        objectName: "autoCloseToggle"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Auto-close"
                        checked: dockModel.autoClose
                        onToggled: dockModel.autoClose = checked
                        hoverEnabled: true
                        spacing: 5
                        implicitWidth: implicitIndicatorWidth + spacing + implicitContentWidth
                        implicitHeight: Math.max(implicitIndicatorHeight, implicitContentHeight)
                        Accessible.name: text

                        indicator: Rectangle {
                            implicitWidth: 12
                            implicitHeight: 12
                            y: (autoClose.height - height) / 2
                            radius: 3
                            color: autoClose.checked ? Palette.accent : "transparent"
                            border.width: autoClose.checked ? 0 : 1
                            border.color: Qt.rgba(1, 1, 1, 0.45)

                            SymbolIcon {
                                anchors.centerIn: parent
                                visible: autoClose.checked
                                name: "checkmark"
                                size: 8
                                color: "white"
                            }
                        }
                        contentItem: Text {
                            leftPadding: autoClose.indicator.width + autoClose.spacing
                            text: autoClose.text
                            font: Typo.small
                            color: Qt.rgba(1, 1, 1, 0.7)
                            verticalAlignment: Text.AlignVCenter
                        }
                        HelpTip {
                            text: "Close tabs a few seconds after they finish without an error"
                            visible: autoClose.hovered
                        }
                    }

                    TerminalDockButton {
                        objectName: "closeFinished"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Close finished"
                        enabled: dockModel.canCloseFinished
                        onClicked: dockModel.closeFinished()
                    }

                    T.AbstractButton {
                        id: hideButton
                        objectName: "hideTerminal"
                        anchors.verticalCenter: parent.verticalCenter
                        hoverEnabled: true
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 4
                        bottomPadding: 4
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        Accessible.role: Accessible.Button
                        Accessible.name: "Hide terminal"
                        onClicked: dockModel.hide()

                        contentItem: Item {
                            implicitWidth: 11
                            implicitHeight: 14
                            SymbolIcon {
                                anchors.centerIn: parent
                                name: "chevron.down"
                                size: 11
                                color: Qt.rgba(1, 1, 1, hideButton.enabled ? 0.75 : 0.3)
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: Qt.rgba(1, 1, 1, hideButton.pressed ? 0.14 : 0.06)
                        }
                        HelpTip {
                            text: "Hide terminal"
                            visible: hideButton.hovered
                        }
                    }
                }
            }
        }

        Rectangle {
            id: rule
            anchors.top: strip.bottom
            width: parent.width
            height: 1
            color: Qt.rgba(1, 1, 1, 0.06)
        }

        // The selected tab's own terminal item, borrowed for as long as it is shown here.
        TerminalScreenHost {
            id: host
            objectName: "terminalHost"
            visible: tab !== null
            tab: dockModel.selectedTab
            anchors {
                top: rule.bottom
                left: parent.left
                right: parent.right
                bottom: parent.bottom
                topMargin: 6
                leftMargin: 10
                rightMargin: 4
                bottomMargin: 4
            }
        }

        Text {
            objectName: "noTerminals"
            visible: dockModel.selectedTab === null
            anchors {
                top: rule.bottom
                left: parent.left
                right: parent.right
                bottom: parent.bottom
            }
            text: "No terminals"
            font: Typo.body
            color: Qt.rgba(1, 1, 1, 0.5)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        // The edge, over the content.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.25)
        }
    }
}
