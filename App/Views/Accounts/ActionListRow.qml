import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// One entry of an action list: its symbol, title and optional detail line, in red when
// destructive; a disabled entry is dimmed and takes no clicks. `run` on a click.
T.AbstractButton {
    id: control
    property var item: ({})
    readonly property bool destructive: item.destructive === true
    signal run

    enabled: item.disabled !== true
    opacity: enabled ? 1 : 0.45
    padding: 0
    hoverEnabled: false
    implicitHeight: rowStyle.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: item.title || ""
    onClicked: control.run()

    FocusHalo {
        radius: 10
    }

    contentItem: RowStyle {
        id: rowStyle
        hoverable: control.enabled

        RowLayout {
            spacing: 12

            Item {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                SymbolIcon {
                    anchors.centerIn: parent
                    name: control.item.icon || ""
                    size: 13
                    color: control.destructive ? Palette.red : Palette.textSecondary
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "actionTitle"
                    Layout.fillWidth: true
                    text: control.item.title || ""
                    font: Typo.bodyMedium
                    color: control.destructive ? Palette.red : Palette.text
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "actionDetail"
                    Layout.fillWidth: true
                    visible: (control.item.detail || "") !== ""
                    text: control.item.detail || ""
                    font: Typo.small
                    color: Palette.textTertiary
                    maximumLineCount: 1
                    // A path keeps both its ends; a sentence reads from its start.
                    elide: /^[~\/]/.test(text) ? Text.ElideMiddle : Text.ElideRight
                }
            }
        }
    }
}
