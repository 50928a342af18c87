import Lirm
import QtQuick

PagePlaceholder {
    title: "Activity"
    icon: "clock"
    message: "Every run and change."
}
