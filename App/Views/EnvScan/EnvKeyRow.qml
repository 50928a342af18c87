import Lirm
import QtQuick
import QtQuick.Layouts

// One key of a scanned env file: the key, a short preview of its value, whether the value
// was found in git history, and the key's kind as a pill. `entry` is a map of
// EnvScanPageModel's entries (line, key, preview, inGitHistory, pillText, pillTone, pillTip).
Item {
    id: row
    property var entry: ({})
    readonly property color pillColor: {
        switch (entry.pillTone) {
        case "accent":
            return Palette.accent;
        case "red":
            return Palette.red;
        case "green":
            return Palette.green;
        default:
            return Palette.textSecondary;
        }
    }

    implicitHeight: layout.implicitHeight + 16
    implicitWidth: layout.implicitWidth + 28

    RowLayout {
        id: layout
        x: 14
        y: 8
        width: row.width - 28
        spacing: 12

        Text {
            objectName: "envKey"
            Layout.preferredWidth: 200
            Layout.maximumWidth: 200
            text: row.entry.key || ""
            font: Typo.monoMedium
            color: Palette.text
            elide: Text.ElideMiddle
            maximumLineCount: 1

            HoverHandler {
                id: keyHover
            }
            HelpTip {
                visible: keyHover.hovered
                text: row.entry.key || ""
            }
        }
        Text {
            objectName: "envPreview"
            Layout.fillWidth: true
            text: row.entry.preview || ""
            font: Typo.mono
            color: Palette.textTertiary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "envInHistory"
            visible: row.entry.inGitHistory === true
            text: "in git history"
            font: Typo.small
            color: Palette.red
        }
        Pill {
            objectName: "envPill"
            text: row.entry.pillText || ""
            color: row.pillColor

            HoverHandler {
                id: pillHover
            }
            HelpTip {
                visible: pillHover.hovered && (row.entry.pillTip || "") !== ""
                text: row.entry.pillTip || ""
            }
        }
    }
}
