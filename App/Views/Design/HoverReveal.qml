import QtQuick

// Controls shown only while `revealed` (a row's hover): their opacity fades between 1
// and 0 over 0.12 s and they keep their place in the layout while hidden, so the row
// does not jump. Once fully hidden they take no clicks, hover or focus.
Item {
    id: root
    property bool revealed: false
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    opacity: revealed ? 1 : 0

    Behavior on opacity {
        NumberAnimation {
            duration: 120
            easing.type: Easing.OutQuad
        }
    }

    Item {
        id: holder
        anchors.fill: parent
        enabled: root.revealed || root.opacity > 0
    }
}
