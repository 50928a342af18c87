import Lirm
import QtQuick

PagePlaceholder {
    title: "Settings"
    icon: "gearshape"
    message: "Shims, MCP, appearance."
}
