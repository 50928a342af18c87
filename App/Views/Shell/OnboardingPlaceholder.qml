import Lirm
import QtQuick

// The first-run page until its own view exists: a welcome and the way on.
Rectangle {
    id: root
    signal finished

    color: Palette.canvas

    EmptyStateView {
        anchors.centerIn: parent
        icon: "sparkles"
        title: "Welcome to Lirm"
        message: "Keep each CLI login in a folder of its own and bind your projects to the right accounts."
        action: LirmButton {
            kind: LirmButton.Primary
            text: "Get started"
            onClicked: root.finished()
        }
    }
}
