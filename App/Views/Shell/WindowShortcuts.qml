import Lirm
import QtQuick

// The window's keyboard shortcuts, the ones its menus list. While a terminal has the
// keyboard, the Ctrl+letter keys stay the terminal's (a shell needs Ctrl+K, Ctrl+J,
// Ctrl+N, Ctrl+W and Ctrl+Q); the numbered pages still switch.
Item {
    id: keys
    required property ContentViewState state
    signal closeWindow

    readonly property bool terminalFocused: keys.Window.window !== null
                                            && keys.state.isTerminal(keys.Window.window.activeFocusItem)

    Shortcut { sequence: "Ctrl+N"; enabled: !keys.terminalFocused; onActivated: keys.state.requestAddAccount() }
    Shortcut { sequence: "Ctrl+W"; enabled: !keys.terminalFocused; onActivated: keys.closeWindow() }
    Shortcut { sequence: "Ctrl+Q"; enabled: !keys.terminalFocused; onActivated: keys.state.quit() }
    Shortcut { sequence: "Ctrl+K"; enabled: !keys.terminalFocused; onActivated: keys.state.showPalette = true }
    Shortcut { sequence: "Ctrl+1"; onActivated: keys.state.go("accounts") }
    Shortcut { sequence: "Ctrl+2"; onActivated: keys.state.go("activity") }
    Shortcut { sequence: "Ctrl+4"; onActivated: keys.state.go("tools") }
    Shortcut { sequence: "Ctrl+3"; onActivated: keys.state.go("settings") }
    Shortcut { sequence: "Ctrl+J"; enabled: !keys.terminalFocused; onActivated: keys.state.toggleTerminals() }
}
