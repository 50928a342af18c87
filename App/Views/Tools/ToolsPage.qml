import Lirm
import QtQuick
import QtQuick.Layouts

// The Tools page: the catalog, searchable and filtered, grouped by category, with the
// update banner and the check for updates; a click on a row opens the tool's setup
// wizard. The page keeps only its filters and the tool of the open wizard.
PageScaffold {
    id: page
    property string payload
    readonly property alias model: pageModel
    // The tool whose wizard is open; empty while none is.
    property string setupTool: ""
    // The height of every tool row (ToolRow's own).
    readonly property real rowHeight: 52

    title: "Tools"
    subtitle: "Get any CLI, log in, and keep it up to date."

    ToolsPageModel {
        id: pageModel
        services: Hub.services
    }
    Component.onCompleted: pageModel.shown()

    function openSetup(id) {
        if (setupTool !== "") {
            return;
        }
        setupTool = id;
        const sheet = setupComponent.createObject(page, {toolId: id});
        sheet.finished.connect(() => {
            page.setupTool = "";
            sheet.destroy();
        });
    }

    Component {
        id: setupComponent
        ToolSetupSheet {}
    }

    actions: [
        AgentsBusyIndicator {
            objectName: "toolsChecking"
            visible: pageModel.checking
            Layout.alignment: Qt.AlignVCenter
        },
        LirmButton {
            objectName: "checkForUpdates"
            text: "Check for updates"
            icon.name: "arrow.clockwise"
            enabled: !pageModel.checking
            onClicked: pageModel.checkForUpdates()
        },
        LirmTextField {
            objectName: "toolsSearch"
            Layout.preferredWidth: 220
            placeholderText: pageModel.searchPlaceholder
            text: pageModel.query
            onTextEdited: pageModel.query = text
        }
    ]

    Item {
        id: filterBar
        readonly property bool fits: width >= showPicker.width + 10 + categoryPicker.width
        implicitHeight: fits ? Math.max(showPicker.height, categoryPicker.height)
                             : showPicker.height + 10 + categoryPicker.height

        SegmentedChoice {
            id: showPicker
            objectName: "toolsShow"
            width: 300
            y: filterBar.fits ? (filterBar.height - height) / 2 : 0
            options: [{value: "all", label: "All"}, {value: "installed", label: "Installed"},
                      {value: "updates", label: pageModel.updatesLabel}]
            selection: pageModel.show
            onPicked: value => pageModel.show = value
        }
        Dropdown {
            id: categoryPicker
            objectName: "toolsCategory"
            width: 220
            x: filterBar.fits ? filterBar.width - width : 0
            y: filterBar.fits ? (filterBar.height - height) / 2 : showPicker.height + 10
            options: [{value: "", label: "All categories"}].concat(
                         pageModel.categories.map(category => ({value: category, label: category})))
            selection: pageModel.category
            onPicked: value => pageModel.category = value
        }
    }

    Callout {
        objectName: "toolsUpdateBanner"
        visible: pageModel.showsBanner
        icon: "arrow.down.circle.fill"
        color: Palette.accent
        text: pageModel.bannerText
        trailing: LirmButton {
            objectName: "updateAll"
            compact: true
            text: "Update all"
            onClicked: pageModel.updateAll()
        }
    }

    Text {
        objectName: "toolsEmpty"
        visible: pageModel.groups.count === 0
        text: pageModel.emptyText
        font: Typo.body
        color: Palette.textTertiary
    }

    // A card per category; its rows are made as they come near the visible part of the
    // page (and kept once made), so that a catalog of hundreds opens at once. Every row
    // has the same height, so the cards have their full height before any row exists.
    Repeater {
        model: pageModel.groups

        delegate: Block {
            id: group
            required property string category
            required property var tools
            // Where the first row stands in the page's content, once the page placed the
            // card (a card not yet placed stands at 0, above the header); -1 until then.
            // The title row above the rows is allowed for by the margin.
            readonly property real rowsTop: y > 0 ? page.topPadding + y + 32 : -1
            title: category

            Repeater {
                model: group.tools

                delegate: FillColumn {
                    id: entry
                    required property string modelData
                    required property int index
                    readonly property real rowTop: group.rowsTop + entry.index * (page.rowHeight + 1)
                    readonly property bool near: group.rowsTop >= 0
                                                 && rowTop < page.flickable.contentY + 2 * page.flickable.height
                                                 && rowTop + page.rowHeight > page.flickable.contentY - page.flickable.height
                    property bool seen: false
                    onNearChanged: if (near) seen = true
                    Component.onCompleted: if (near) seen = true

                    RowDivider {
                        visible: entry.index > 0
                        inset: 52
                    }
                    Item {
                        implicitHeight: page.rowHeight

                        Loader {
                            anchors.fill: parent
                            active: entry.seen
                            sourceComponent: ToolRow {
                                toolId: entry.modelData
                                first: entry.index === 0
                                last: entry.index === group.tools.length - 1
                                onOpen: page.openSetup(entry.modelData)
                            }
                        }
                    }
                }
            }
        }
    }
}
