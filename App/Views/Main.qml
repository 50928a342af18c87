import QtQuick
import QtQuick.Controls

// The main window. It starts hidden; the application shows it unless it was
// launched in the background.
ApplicationWindow {
    title: "Lirm"
    width: 1180
    height: 760
}
