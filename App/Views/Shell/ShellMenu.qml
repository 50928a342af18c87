import Lirm
import QtQuick

// One menu of the menu bar: a LirmMenu whose items show their shortcut.
LirmMenu {
    delegate: ShellMenuItem {}
}
