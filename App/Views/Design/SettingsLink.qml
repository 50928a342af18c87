import Lirm
import QtQuick
import QtQuick.Templates as T

// A settings row that runs its action (`clicked`) on a click anywhere in it: a leading
// symbol, the title with a one-line detail under it, and a chevron at the right.
RowStyle {
    id: root
    property string icon
    property string title
    property string detail
    signal clicked

    hoverable: true

    Item {
        implicitWidth: 18 + 12 + texts.implicitWidth + 12 + chevron.implicitWidth
        implicitHeight: Math.max(texts.implicitHeight, leading.implicitHeight)

        SymbolIcon {
            id: leading
            x: (18 - width) / 2
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 13
            color: Palette.textSecondary
        }
        FillColumn {
            id: texts
            x: 18 + 12
            width: parent.width - x - 12 - chevron.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                text: root.title
                font: Typo.bodyMedium
                color: Palette.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                text: root.detail
                font: Typo.small
                color: Palette.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        SymbolIcon {
            id: chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 10
            color: Palette.textTertiary
        }
        // One button over the whole row, padding included.
        T.AbstractButton {
            parent: root
            anchors.fill: parent
            z: 1
            hoverEnabled: false
            Accessible.role: Accessible.Link
            Accessible.name: root.title
            onClicked: root.clicked()
        }
    }
}
