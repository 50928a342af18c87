import Lirm
import QtQuick
import QtQuick.Templates as T

// The window's menus: File, Go and Help, with their Ctrl shortcuts. The shortcuts are
// the window's own (WindowShortcuts); the menus show them. A terminal with keyboard
// focus keeps the Ctrl+letter keys, which shells use. As on KDE and GNOME, Alt+F,
// Alt+G and Alt+H open a menu and F10 the first; a terminal with the keyboard keeps
// those too (Alt+F is readline's forward-word, F10 quits mc).
T.MenuBar {
    id: bar
    required property ContentViewState state
    signal closeWindow

    implicitWidth: contentItem.implicitWidth
    implicitHeight: 28
    leftPadding: 6

    delegate: T.MenuBarItem {
        id: item
        hoverEnabled: true
        implicitWidth: label.implicitWidth + 20
        implicitHeight: 28
        // The letter Alt opens the menu with is underlined, as KDE and GNOME show it.
        contentItem: Text {
            id: label
            objectName: "menuTitle"
            text: "<u>" + item.text.charAt(0) + "</u>" + item.text.substring(1)
            textFormat: Text.StyledText
            font: Typo.body
            color: Palette.textSecondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            anchors.fill: parent
            anchors.margins: 3
            radius: 5
            // Only while its menu is open or the pointer is on it: the bar keeps its
            // current item after Escape closed the menu, which is no longer "open".
            color: (item.menu !== null && item.menu.visible) || item.hovered ? Palette.hover : "transparent"
        }
    }
    contentItem: Row {
        spacing: 0
        Repeater {
            model: bar.contentModel
        }
    }
    background: Rectangle {
        color: Palette.sunken

        Hairline {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }

    WindowShortcuts {
        id: shortcuts
        state: bar.state
        focusItem: bar.Window.activeFocusItem
        onCloseWindow: bar.closeWindow()
    }
    Shortcut { sequence: "Alt+F"; enabled: !shortcuts.terminalFocused; onActivated: bar.openMenu(0) }
    Shortcut { sequence: "Alt+G"; enabled: !shortcuts.terminalFocused; onActivated: bar.openMenu(1) }
    Shortcut { sequence: "Alt+H"; enabled: !shortcuts.terminalFocused; onActivated: bar.openMenu(2) }
    Shortcut { sequence: "F10"; enabled: !shortcuts.terminalFocused; onActivated: bar.openMenu(0) }

    // Opens the menu at `index` as a click on its title does.
    function openMenu(index) {
        const title = bar.itemAt(index);
        if (title && !(title.menu && title.menu.visible))
            title.triggered();
    }

    ShellMenu {
        objectName: "fileMenu"
        title: "File"
        ShellMenuItem { text: "Add Account…"; keys: "Ctrl+N"; onTriggered: bar.state.requestAddAccount() }
        T.MenuSeparator {
            topPadding: 4
            bottomPadding: 4
            contentItem: Hairline {}
        }
        ShellMenuItem { text: "Close Window"; keys: "Ctrl+W"; onTriggered: bar.closeWindow() }
        ShellMenuItem { text: "Quit Lirm"; keys: "Ctrl+Q"; onTriggered: bar.state.quit() }
    }
    ShellMenu {
        objectName: "goMenu"
        title: "Go"
        ShellMenuItem { text: "Search…"; keys: "Ctrl+K"; onTriggered: bar.state.showPalette = true }
        ShellMenuItem { text: "Accounts"; keys: "Ctrl+1"; onTriggered: bar.state.go("accounts") }
        ShellMenuItem { text: "Activity"; keys: "Ctrl+2"; onTriggered: bar.state.go("activity") }
        ShellMenuItem { text: "Tools"; keys: "Ctrl+4"; onTriggered: bar.state.go("tools") }
        ShellMenuItem { text: "Settings"; keys: "Ctrl+3"; onTriggered: bar.state.go("settings") }
        T.MenuSeparator {
            topPadding: 4
            bottomPadding: 4
            contentItem: Hairline {}
        }
        ShellMenuItem { text: "Toggle Terminal"; keys: "Ctrl+J, Ctrl+Shift+J"; onTriggered: bar.state.toggleTerminals() }
    }
    ShellMenu {
        objectName: "helpMenu"
        title: "Help"
        ShellMenuItem { text: "Show Lirm Log"; onTriggered: bar.state.showLog() }
        ShellMenuItem { text: "Open Lirm Log"; onTriggered: bar.state.openLog() }
    }
}
