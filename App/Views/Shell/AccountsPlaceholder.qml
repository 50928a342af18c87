import Lirm
import QtQuick

PagePlaceholder {
    title: "Accounts"
    icon: "person.2"
    message: "Logins of your CLIs, each in a folder of its own."
}
