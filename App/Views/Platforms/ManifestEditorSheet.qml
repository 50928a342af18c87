import Lirm
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// How Lirm drives one platform's CLI: the full manifest form on the sheet's own copy of
// the platform's manifest.
//
//     ManifestEditorSheet { platformId: "wrangler" }
//
// It opens itself when made and sends `finished` after it closed. Save stores the copy
// and closes; a refused save shows in red under the form and the sheet stays open with
// the edits. "Fill with AI" hands the copy to an AI agent in a terminal tab and closes
// without saving, or stays open when no agent could start (the banner says why). Cancel
// (Escape) drops the edits. The title follows the "Name" field. The hub is Hub.services.
SheetScaffold {
    id: sheet
    property string platformId
    readonly property alias model: sheetModel
    signal finished

    width: 620
    iconColor: Palette.accent
    title: sheetModel.draft.displayName
    subtitle: "How Lirm installs, logs in and keeps each account apart."
    closable: false
    defaultButton: saveButton
    cancelButton: cancelButton

    Component.onCompleted: open()
    onClosed: Qt.callLater(sheet.finished)

    ManifestEditorSheetModel {
        id: sheetModel
        services: Hub.services
        platformId: sheet.platformId
        onDone: sheet.close()
    }

    FillColumn {
        spacing: 8

        Item {
            implicitHeight: Math.min(500, form.implicitHeight)

            Flickable {
                id: scroller
                objectName: "manifestScroller"
                width: parent.width
                height: parent.height
                contentHeight: form.implicitHeight
                contentWidth: width
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                T.ScrollBar.vertical: scrollBar

                ManifestForm {
                    id: form
                    width: scroller.width - 4
                    draft: sheetModel.draft
                    full: true
                }
            }
            // In the sheet's margin rather than over the fields, and always drawn while the
            // form is taller than its place: the rows below the fold must not pass for
            // missing.
            LirmScrollBar {
                id: scrollBar
                x: parent.width + 7
                height: parent.height
                contentItem.opacity: 1
            }
        }
        Text {
            objectName: "manifestError"
            visible: sheetModel.error !== ""
            text: sheetModel.error
            font: Typo.small
            color: Palette.red
            wrapMode: Text.Wrap
        }
    }

    buttons: [
        LirmButton {
            id: fillButton
            objectName: "fillWithAI"
            Layout.leftMargin: -8
            kind: LirmButton.Ghost
            compact: true
            text: "Fill with AI"
            icon.name: "sparkles"
            onClicked: {
                form.commit();
                sheetModel.fillWithAI();
            }

            HelpTip {
                visible: fillButton.showsHover
                text: "Opens an AI agent that checks this CLI and fills in these fields for you"
            }
        },
        Item {
            Layout.fillWidth: true
        },
        LirmButton {
            id: cancelButton
            objectName: "cancel"
            kind: LirmButton.Secondary
            text: "Cancel"
            onClicked: sheet.close()
        },
        LirmButton {
            id: saveButton
            objectName: "save"
            kind: LirmButton.Primary
            text: "Save"
            onClicked: {
                form.commit();
                sheetModel.save();
            }
        }
    ]
}
