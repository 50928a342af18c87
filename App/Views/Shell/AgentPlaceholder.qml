import Lirm
import QtQuick

PagePlaceholder {
    title: "AI agents"
    icon: "sparkles"
    message: "Connect coding agents and open them on a task."
}
