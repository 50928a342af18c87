import Lirm
import QtQuick

PagePlaceholder {
    title: "Variable sets"
    icon: "list.bullet"
    message: "Shared variables that folders and accounts use."
}
