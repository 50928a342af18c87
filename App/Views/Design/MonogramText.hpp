#pragma once
// The letter of a monogram tile: the first user-perceived character of a name (a whole
// grapheme cluster), upper-cased with the full Unicode mapping, so "ß" gives "SS". An
// empty name gives an empty letter. `MonogramText.letter(name)` in QML.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace lirm {

QString monogramLetter(const QString& name);

class MonogramText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static MonogramText* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    Q_INVOKABLE QString letter(const QString& name) const { return monogramLetter(name); }

private:
    MonogramText() = default;
};

} // namespace lirm
