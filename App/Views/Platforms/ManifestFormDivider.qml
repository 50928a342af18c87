import Lirm
import QtQuick

// The line between groups of manifest form rows: only under the control column.
Item {
    implicitHeight: 13
    implicitWidth: 108

    Hairline {
        x: 108
        y: 6
        width: parent.width - x
    }
}
