#pragma once
// One entry of an action list (ActionListSheet.qml): what the tool section and the
// account row put behind their gear buttons. `action` names what the presenter does
// when the entry is chosen; each list is built afresh with a new id per entry.
#include <QVariantList>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

struct ActionItem {
    std::string id;
    std::string action;
    std::string icon;
    std::string title;
    std::optional<std::string> detail;
    bool destructive = false;
    bool disabled = false;

    // A fresh id.
    static ActionItem make(std::string action, std::string icon, std::string title,
                           std::optional<std::string> detail = std::nullopt);
};

// Maps with the keys itemId, action, icon, title, detail ("" for none), destructive and
// disabled, for the sheet.
QVariantList toVariant(const std::vector<ActionItem>& items);

} // namespace lirm
