import Lirm
import QtQuick
import QtQuick.Controls

// The main window, "main". It starts hidden; the application shows it unless it was
// launched in the background. Closing it only hides it: the application keeps serving
// the helper, and the hub reopens it.
ApplicationWindow {
    id: window
    objectName: "main"
    title: "Lirm"
    width: 1180
    height: 760
    minimumWidth: 680
    minimumHeight: 480
    color: Palette.canvas

    readonly property alias content: content

    menuBar: MainMenuBar {
        state: content.state
        onCloseWindow: window.close()
    }

    ContentView {
        id: content
        anchors.fill: parent
        window: window
    }
}
