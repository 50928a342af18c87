#pragma once
// A list model whose rows carry a text id in their first role and are updated in
// place: update() removes, moves and inserts rows and announces changed values,
// so that views keep their delegates (and their hover or scroll state) for the
// rows that stay. It never resets.
//
// Main thread only.
#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <vector>

namespace lirm {

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // One value per role, in the order of the role names; [0] is the row's id (a text).
    using Row = QList<QVariant>;

    // The first role is the id (QML reserves the name "id": call it something else).
    explicit KeyedListModel(QList<QByteArray> roles, QObject* parent = nullptr);

    // Makes the rows equal to `rows` (ids must be unique).
    void update(std::vector<Row> rows);

    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    // The row's value of the named role; invalid outside the list or for an unknown role.
    Q_INVOKABLE QVariant get(int row, const QString& role) const;
    // The position of the row with that id, or -1.
    Q_INVOKABLE int indexOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<QByteArray> roles_;
    std::vector<Row> rows_;
};

} // namespace lirm
