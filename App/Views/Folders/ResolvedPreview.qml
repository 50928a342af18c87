import Lirm
import QtQuick
import QtQuick.Layouts

// "A command here gets": what a command started in `folder` from a plain shell gets,
// one line per account and per variable with a pill naming the layer it came from
// (accent when the folder chain supplied it), then the warnings met. Secrets read
// "(secret)". Follows every change of the model.
Block {
    id: root
    property string folder

    objectName: "resolvedPreview"
    title: "A command here gets"

    ResolvedPreviewModel {
        id: preview
        services: Hub.services
        folder: root.folder
    }

    Repeater {
        model: preview.lines

        delegate: FillColumn {
            id: line
            required property int index
            required property string key
            required property string value
            required property bool hasValue
            required property string origin
            required property bool fromFolder

            RowDivider {
                visible: line.index > 0
                inset: 14
            }
            Item {
                objectName: "previewLine"
                implicitHeight: 40

                RowLayout {
                    x: 14
                    width: parent.width - 28
                    height: parent.height
                    spacing: 12

                    Text {
                        id: keyText
                        Layout.preferredWidth: 200
                        Layout.maximumWidth: 200
                        text: line.key
                        font: Typo.monoMedium
                        color: Palette.text
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Text {
                        visible: line.hasValue
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: line.value
                        font: Typo.mono
                        color: Palette.textSecondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item {
                        visible: !line.hasValue
                        Layout.fillWidth: true
                        Layout.minimumWidth: 12
                    }
                    Pill {
                        text: line.origin
                        color: line.fromFolder ? Palette.accent : Palette.textSecondary
                    }
                }
            }
        }
    }
    Repeater {
        model: preview.warnings

        delegate: FillColumn {
            id: warning
            required property int index
            required property string modelData

            RowDivider {
                visible: preview.lines.count > 0 || warning.index > 0
                inset: 14
            }
            RowStyle {
                objectName: "previewWarning"
                hoverable: false

                RowLayout {
                    spacing: 6

                    SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 2
                        name: "exclamationmark.triangle.fill"
                        size: 11
                        color: Palette.orange
                    }
                    Text {
                        Layout.fillWidth: true
                        text: warning.modelData
                        font: Typo.small
                        color: Palette.orange
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
    RowStyle {
        objectName: "nothingYet"
        visible: preview.lines.count === 0

        hoverable: false

        Text {
            text: "Nothing yet."
            font: Typo.body
            color: Palette.textTertiary
        }
    }
}
