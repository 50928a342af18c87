/*
 * Holds the rows in a vector and edits it towards a wanted list, matching rows by the text in
 * column 0. Rows whose id is gone are removed first; then each position is settled from the front,
 * by a move, an insertion or a change of values. Each structural edit sits between Qt's begin and
 * end calls, so attached views can follow it. Column numbers and role numbers differ by
 * Qt::UserRole throughout.
 */
#include "App/Shell/Window/KeyedListModel.hpp"

#include <QSet>
#include <utility>

namespace lirm {

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

void KeyedListModel::update(std::vector<Row> rows) {
    const int before = count();
    QSet<QString> wanted;
    wanted.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& row : rows) {
        wanted.insert(row.value(0).toString());
    }
    // Backwards, a run of neighbours at a time, so that each removal leaves the
    // positions still to visit alone.
    for (int last = count() - 1; last >= 0; --last) {
        if (wanted.contains(rows_[static_cast<std::size_t>(last)].value(0).toString())) {
            continue;
        }
        // With rows a b c d and a and d wanted, `last` stops at 2, `first` walks down to 1, and b
        // and c go in one removal. The loop then goes on at 0.
        int first = last;
        while (first > 0 &&
               !wanted.contains(rows_[static_cast<std::size_t>(first - 1)].value(0).toString())) {
            --first;
        }
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first;
    }
    // What is left is a subset of the wanted rows: bring each into place in turn. Only
    // a row that is already listed is looked for; a new one goes in at once.
    QSet<QString> listed;
    listed.reserve(count());
    for (const Row& row : rows_) {
        listed.insert(row.value(0).toString());
    }
    // Before step i, positions 0 to i-1 already hold their final rows. A listed id can thus only
    // be at i or later, which is where the search starts; this relies on unique ids. `at` equal to
    // the size means the row is new.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString id = rows[i].value(0).toString();
        std::size_t at = rows_.size();
        if (listed.contains(id)) {
            at = i;
            while (at < rows_.size() && rows_[at].value(0).toString() != id) {
                ++at;
            }
        }
        const int position = static_cast<int>(i);
        if (at == rows_.size()) {
            beginInsertRows({}, position, position);
            rows_.insert(rows_.begin() + position, std::move(rows[i]));
            endInsertRows();
            // rows[i] has been moved from, so the comparison below must not be reached.
            continue;
        }
        if (at != i) {
            // Here `at` is greater than i, so the row moves up and the target needs no adjustment
            // for the gap it leaves. For a b c becoming c a b, c moves from 2 to 0 and the next
            // two steps find a and b in place.
            beginMoveRows({}, static_cast<int>(at), static_cast<int>(at), {}, position);
            Row moved = std::move(rows_[at]);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
            rows_.insert(rows_.begin() + position, std::move(moved));
            endMoveRows();
        }
        if (rows_[i] != rows[i]) {
            rows_[i] = std::move(rows[i]);
            // No role list is passed, which tells views that any role may have changed.
            dataChanged(index(position), index(position));
        }
    }
    if (count() != before) {
        emit countChanged();
    }
}

QVariant KeyedListModel::get(int row, const QString& role) const {
    const qsizetype column = roles_.indexOf(role.toUtf8());
    if (row < 0 || row >= count() || column < 0) {
        return {};
    }
    return rows_[static_cast<std::size_t>(row)].value(column);
}

int KeyedListModel::indexOf(const QString& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].value(0).toString() == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    // Role UserRole + 2 reads column 2. Qt's built-in roles, such as DisplayRole (0), come out
    // negative and give an invalid value.
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count() || column < 0 || column >= roles_.size()) {
        return {};
    }
    return rows_[static_cast<std::size_t>(index.row())].value(column);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < roles_.size(); ++i) {
        names.insert(Qt::UserRole + static_cast<int>(i), roles_[i]);
    }
    return names;
}

} // namespace lirm
