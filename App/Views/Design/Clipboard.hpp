#pragma once
// `Clipboard.setText(text)` for views: replaces the desktop clipboard's content with one
// plain text. QML has no clipboard of its own. Main thread only.
//
// `Clipboard.setSecret(text)` is for a revealed secret: the text goes out marked with
// "x-kde-passwordManagerHint: secret", which clipboard managers honour by keeping it
// out of their history, and it is wiped `secretLifetime` later unless something else
// was copied since.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>

class QQmlEngine;
class QJSEngine;

namespace lirm {

class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Clipboard* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    static constexpr std::chrono::milliseconds secretLifetime{30000};
    static constexpr const char* secretHintFormat = "x-kde-passwordManagerHint";

    Q_INVOKABLE void setText(const QString& text) const;
    Q_INVOKABLE void setSecret(const QString& text);
    Q_INVOKABLE QString text() const;

    // What the wipe timer does when it fires: clears the clipboard when it still holds
    // the last secret. Tests call it instead of waiting.
    void expireSecret();
    const QTimer& secretTimer() const { return secretTimer_; }

private:
    Clipboard();

    QTimer secretTimer_;
    QString secret_;
};

} // namespace lirm
