#include "App/Views/Design/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>

namespace lirm {

Clipboard* Clipboard::create(QQmlEngine*, QJSEngine*) {
    static Clipboard* shared = new Clipboard();
    QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
    return shared;
}

void Clipboard::setText(const QString& text) const {
    // setText clears whatever formats the clipboard held before.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString Clipboard::text() const {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace lirm
