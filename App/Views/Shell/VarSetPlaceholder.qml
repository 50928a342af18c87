import Lirm
import QtQuick

PagePlaceholder {
    title: "Variable set"
    icon: "list.bullet"
    message: "The variables of this set."
}
