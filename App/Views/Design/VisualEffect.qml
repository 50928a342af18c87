import Lirm
import QtQuick

// The sidebar's background. The desktop offers no translucent window material to Qt, so
// this is the plain fill the material stands for.
Rectangle {
    property string material: "sidebar"

    color: Palette.sunken
}
