/*
 * Writes plain text or a marked secret to the desktop clipboard. setSecret() remembers its text
 * and starts a one-shot timer, whose expiry clears the clipboard only if that text is still there.
 */
#include "App/Views/Design/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QMimeData>

namespace lirm {

Clipboard* Clipboard::create(QQmlEngine*, QJSEngine*) {
    static Clipboard* shared = new Clipboard();
    // Without this the QML engine could delete the shared object that the static pointer keeps.
    QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
    return shared;
}

Clipboard::Clipboard() {
    secretTimer_.setSingleShot(true);
    secretTimer_.setInterval(secretLifetime);
    connect(&secretTimer_, &QTimer::timeout, this, &Clipboard::expireSecret);
}

void Clipboard::setText(const QString& text) const {
    // setText clears whatever formats the clipboard held before.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void Clipboard::setSecret(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    secret_ = text;
    // Starting a running timer restarts it, so a second secret gets its full 30 seconds.
    secretTimer_.start();
}

void Clipboard::expireSecret() {
    secretTimer_.stop();
    // Whatever the user copied after the secret is theirs to keep.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!secret_.isEmpty() && clipboard->text(QClipboard::Clipboard) == secret_) {
        clipboard->clear(QClipboard::Clipboard);
    }
    secret_.clear();
}

QString Clipboard::text() const {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace lirm
