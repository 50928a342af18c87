#pragma once
// One activity entry as the row view draws it (ActivityRow.qml's `entry`): a map of
// entryId, time, callerIcon, callerAi, callerTip, main, mono (the main line is the
// command), second, tip (the detail), resultKind ("denied", "cancelled", "error", "exit", "approved",
// "fine") and resultText. An empty zone or locale name means the user's own.
#include "LirmCore/Models/Audit.hpp"

#include <QVariantMap>
#include <string_view>

namespace lirm::ActivityRowData {

QVariantMap make(const AuditEntry& entry, std::string_view zone = {}, std::string_view locale = {});

} // namespace lirm::ActivityRowData
