import Lirm
import QtQuick

// The design system's gallery window (lirm-app --gallery).
Window {
    id: window
    readonly property alias page: page

    title: "Lirm design system"
    width: 900
    height: 760
    color: Palette.canvas

    GalleryPage {
        id: page
        anchors.fill: parent
    }
}
