/*
 * Builds action list entries and turns them into the maps the QML sheet reads. make() fills in the
 * texts and a new id, the caller may then set the flags, and toVariant() converts the finished
 * list in its order.
 */
#include "App/Accounts/Page/ActionItem.hpp"

#include "LirmCore/Support/Hashing.hpp"

#include <QString>
#include <QVariantMap>
#include <utility>

namespace lirm {

// destructive and disabled keep their default false; a caller that needs them sets them on the
// returned item before adding it to its list.
ActionItem ActionItem::make(std::string action, std::string icon, std::string title,
                            std::optional<std::string> detail) {
    ActionItem item;
    item.id = Hashing::uuid();
    item.action = std::move(action);
    item.icon = std::move(icon);
    item.title = std::move(title);
    item.detail = std::move(detail);
    return item;
}

// The key strings are the contract with the sheet, so renaming one here means renaming it there.
QVariantList toVariant(const std::vector<ActionItem>& items) {
    QVariantList list;
    for (const ActionItem& item : items) {
        list.append(QVariantMap{
            {QStringLiteral("itemId"), QString::fromStdString(item.id)},
            {QStringLiteral("action"), QString::fromStdString(item.action)},
            {QStringLiteral("icon"), QString::fromStdString(item.icon)},
            {QStringLiteral("title"), QString::fromStdString(item.title)},
            {QStringLiteral("detail"), QString::fromStdString(item.detail.value_or(std::string()))},
            {QStringLiteral("destructive"), item.destructive},
            {QStringLiteral("disabled"), item.disabled},
        });
    }
    return list;
}

} // namespace lirm
