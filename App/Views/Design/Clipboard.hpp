#pragma once
// `Clipboard.setText(text)` for views: replaces the desktop clipboard's content with one
// plain text. QML has no clipboard of its own. Main thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace lirm {

class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Clipboard* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    Q_INVOKABLE void setText(const QString& text) const;
    Q_INVOKABLE QString text() const;

private:
    Clipboard() = default;
};

} // namespace lirm
