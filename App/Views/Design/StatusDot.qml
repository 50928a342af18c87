import QtQuick

// A filled circle of `size` in one colour.
Rectangle {
    property real size: 8

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: size / 2
}
