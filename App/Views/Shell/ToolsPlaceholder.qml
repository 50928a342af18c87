import Lirm
import QtQuick

PagePlaceholder {
    title: "Tools"
    icon: "package-x-generic-symbolic"
    message: "Get and update the CLIs of your accounts."
}
