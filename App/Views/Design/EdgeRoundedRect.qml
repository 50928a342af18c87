import QtQuick

// A filled rectangle whose top corners, bottom corners, both or neither are rounded
// (Rectangle rounds all four or none). Rows use it so that their highlight follows the
// rounded corners of the card they begin or end.
Item {
    id: root
    property color color: "transparent"
    property real radius: 0
    property bool roundTop: false
    property bool roundBottom: false

    Rectangle {
        anchors.fill: parent
        radius: root.roundTop || root.roundBottom ? root.radius : 0
        color: root.color
    }
    Rectangle {
        visible: root.roundTop !== root.roundBottom && root.radius > 0
        x: 0
        y: root.roundTop ? root.height / 2 : 0
        width: root.width
        height: root.height / 2
        color: root.color
    }
}
