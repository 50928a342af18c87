import Lirm
import QtQuick

PagePlaceholder {
    title: "Import .env files"
    icon: "doc.text.magnifyingglass"
    message: "Find env files and move their secrets into the keyring."
}
