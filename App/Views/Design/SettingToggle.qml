import Lirm
import QtQuick
import QtQuick.Templates as T

// A settings row that flips `isOn` on a click anywhere in it: the title, an optional
// detail under it (inline Markdown, so `code` spans show as code; wrapped, never cut),
// and a small switch at the right. Disabled, it ignores clicks and is drawn at half
// opacity.
RowStyle {
    id: root
    property string title
    property var detail: undefined
    property color detailColor: Palette.textSecondary
    property bool isOn: false
    readonly property bool hasDetail: detail !== undefined && detail !== null

    hoverable: true
    opacity: enabled ? 1 : 0.5

    // Placed by hand: wrapping text inside Qt Quick Layouts keeps a stale height.
    Item {
        // 12 of spacing on each side of a gap of at least 12.
        readonly property real gap: 12 + 12 + 12
        implicitWidth: texts.implicitWidth + gap + indicator.implicitWidth
        implicitHeight: Math.max(28, texts.implicitHeight, indicator.implicitHeight)

        FillColumn {
            id: texts
            width: parent.width - parent.gap - indicator.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                text: root.title
                textFormat: Text.PlainText
                font: Typo.body
                color: Palette.text
                wrapMode: Text.Wrap
            }
            Text {
                visible: root.hasDetail
                text: root.hasDetail ? String(root.detail) : ""
                textFormat: Text.MarkdownText
                font: Typo.small
                color: root.detailColor
                wrapMode: Text.Wrap
            }
        }
        SwitchIndicator {
            id: indicator
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            on: root.isOn
        }
        // One button over the whole row, padding included; the switch only shows the state.
        T.AbstractButton {
            parent: root
            anchors.fill: parent
            z: 1
            hoverEnabled: false
            Accessible.role: Accessible.CheckBox
            Accessible.name: root.title
            Accessible.checked: root.isOn
            onClicked: root.isOn = !root.isOn

            FocusHalo {
                radius: 10
            }
        }
    }
}
