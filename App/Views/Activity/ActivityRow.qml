import Lirm
import QtQuick
import QtQuick.Layouts

// One activity entry on one or two lines: the time, who started it, what happened and how
// it ended. `entry` is the map ActivityRowData makes (entryId, time, callerIcon, callerAi,
// callerTip, main, mono, second, tip, resultKind, resultText); the row only draws it.
RowStyle {
    id: row
    property var entry: ({})

    topPadding: 8
    bottomPadding: 8
    hoverable: true

    RowLayout {
        spacing: 12

        Text {
            objectName: "activityTime"
            Layout.preferredWidth: 58
            Layout.alignment: Qt.AlignVCenter
            text: row.entry.time || ""
            font: Typo.small
            color: Palette.textTertiary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            Layout.preferredWidth: 14
            Layout.preferredHeight: callerIcon.implicitHeight
            Layout.alignment: Qt.AlignVCenter

            SymbolIcon {
                id: callerIcon
                anchors.centerIn: parent
                name: row.entry.callerIcon || "person"
                size: 10
                color: row.entry.callerAi ? Palette.purple : Palette.textTertiary
            }
            HoverHandler {
                id: callerHover
            }
            HelpTip {
                visible: callerHover.hovered
                text: row.entry.callerTip || ""
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 1

            HoverHandler {
                id: textHover
            }
            HelpTip {
                visible: textHover.hovered && (row.entry.tip || "") !== ""
                text: row.entry.tip || ""
            }
            Text {
                objectName: "activityMain"
                Layout.fillWidth: true
                text: row.entry.main || ""
                font: row.entry.mono ? Typo.mono : Typo.body
                color: Palette.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "activitySecond"
                Layout.fillWidth: true
                visible: text !== ""
                text: row.entry.second || ""
                font: Typo.caption
                color: Palette.textTertiary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Item {
            Layout.preferredWidth: 8
        }
        Text {
            objectName: "activityResult"
            Layout.alignment: Qt.AlignVCenter
            visible: row.entry.resultKind !== "fine"
            text: row.entry.resultText || ""
            font: Typo.small
            color: row.entry.resultKind === "approved" ? Palette.orange : Palette.red
        }
        SymbolIcon {
            Layout.alignment: Qt.AlignVCenter
            visible: row.entry.resultKind === "fine"
            name: "checkmark"
            size: 10
            color: Palette.textTertiary
        }
    }
}
