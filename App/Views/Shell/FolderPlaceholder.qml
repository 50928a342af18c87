import Lirm
import QtQuick

PagePlaceholder {
    title: payload === "global" ? "All folders" : payload.substring(payload.lastIndexOf("/") + 1)
    icon: payload === "global" ? "globe" : "folder"
    message: payload === "global" ? "Defaults for every project." : "The accounts and variables this folder uses."
}
