import Lirm
import QtQuick

// The page of a route whose view is still to come: its title and what it will hold.
PageScaffold {
    id: root
    // The route's payload (a folder path, a variable set id), for pages that have one.
    property string payload: ""
    property string icon: ""
    property string message: ""

    EmptyStateView {
        height: 260
        icon: root.icon
        title: root.title
        message: root.message
    }
}
