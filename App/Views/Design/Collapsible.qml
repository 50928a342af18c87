import Lirm
import QtQuick

// A foldable section's content. Open, it is as tall as its content's natural height
// (and follows it when the content grows); shut, it is zero high, invisible, takes no
// clicks and is absent for assistive technologies. The change runs as ExpandAnimation,
// a clipped height and opacity change; the content keeps its natural height inside.
Item {
    id: root
    property bool expanded: false
    default property Item content
    // 0 shut, 1 open; animated between the two.
    property real openness: expanded ? 1 : 0
    readonly property real naturalHeight: content ? content.implicitHeight : 0

    Behavior on openness {
        ExpandAnimation {}
    }

    implicitWidth: content ? content.implicitWidth : 0
    implicitHeight: naturalHeight * openness
    clip: true
    opacity: openness
    visible: openness > 0
    enabled: expanded
    Accessible.ignored: !expanded

    onContentChanged: {
        if (content) {
            content.parent = root;
            content.width = Qt.binding(() => root.width);
            content.height = Qt.binding(() => root.naturalHeight);
        }
    }
}
