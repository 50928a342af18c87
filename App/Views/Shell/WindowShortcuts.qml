import Lirm
import QtQuick

// The window's keyboard shortcuts, the ones its menus list. While a terminal has the
// keyboard, the Ctrl+letter keys stay the terminal's (a shell needs Ctrl+K, Ctrl+J,
// Ctrl+N, Ctrl+W and Ctrl+Q); the numbered pages still switch, and Ctrl+Shift+J, which
// terminals leave alone, still shows and hides the dock.
Item {
    id: keys
    required property ContentViewState state
    signal closeWindow

    // The window's focused item, given by an item that is on screen: this one is not
    // (a menu bar keeps it among its contents), so its own Window attached is empty.
    property Item focusItem: null
    readonly property bool terminalFocused: keys.state.isTerminal(keys.focusItem)

    Shortcut { sequence: "Ctrl+N"; enabled: !keys.terminalFocused; onActivated: keys.state.requestAddAccount() }
    Shortcut { sequence: "Ctrl+W"; enabled: !keys.terminalFocused; onActivated: keys.closeWindow() }
    Shortcut { sequence: "Ctrl+Q"; enabled: !keys.terminalFocused; onActivated: keys.state.quit() }
    Shortcut { sequence: "Ctrl+K"; enabled: !keys.terminalFocused; onActivated: keys.state.showPalette = true }
    Shortcut { sequence: "Ctrl+1"; onActivated: keys.state.go("accounts") }
    Shortcut { sequence: "Ctrl+2"; onActivated: keys.state.go("activity") }
    Shortcut { sequence: "Ctrl+4"; onActivated: keys.state.go("tools") }
    Shortcut { sequence: "Ctrl+3"; onActivated: keys.state.go("settings") }
    Shortcut { sequence: "Ctrl+J"; enabled: !keys.terminalFocused; onActivated: keys.state.toggleTerminals() }
    Shortcut { sequence: "Ctrl+Shift+J"; onActivated: keys.state.toggleTerminals() }
}
