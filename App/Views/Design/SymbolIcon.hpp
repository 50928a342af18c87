#pragma once
// `SymbolIcon`: one theme icon (SymbolNames) drawn as a silhouette in `color`, so that
// icons take the palette's colours in both appearances. `size` is the symbol's font size
// in logical pixels; the icon's square edge is 4/3 of it (16 for the common 12). A name
// no theme knows draws nothing and leaves `found` false.
#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(bool found READ found NOTIFY nameChanged)

public:
    explicit SymbolIcon(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal size() const { return size_; }
    void setSize(qreal size);
    bool found() const { return !icon_.isNull(); }

    // The edge of the icon's square for a symbol size.
    static qreal edgeFor(qreal size);

    void paint(QPainter* painter) override;

signals:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    QString name_;
    QIcon icon_;
    QColor color_ = Qt::black;
    qreal size_ = 13;
};

} // namespace lirm
