/*
 * Flattens one audit entry into a map of texts and flags, so that the row view needs no rules of
 * its own. ActivityFormat supplies the outcome and most of the wording; make() adds the keys and
 * turns the outcome kind into a fixed word.
 */
#include "App/Activity/ActivityRowData.hpp"

#include "App/Activity/ActivityFormat.hpp"

#include <QString>

namespace lirm::ActivityRowData {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The switch has no default, so a compiler can warn about a kind added later; until it is handled,
// such a kind reads as "fine".
QString kindText(ActivityFormat::Result::Kind kind) {
    switch (kind) {
    case ActivityFormat::Result::Kind::denied:
        return QStringLiteral("denied");
    case ActivityFormat::Result::Kind::cancelled:
        return QStringLiteral("cancelled");
    case ActivityFormat::Result::Kind::error:
        return QStringLiteral("error");
    case ActivityFormat::Result::Kind::exit:
        return QStringLiteral("exit");
    case ActivityFormat::Result::Kind::approved:
        return QStringLiteral("approved");
    case ActivityFormat::Result::Kind::fine:
        break;
    }
    return QStringLiteral("fine");
}

} // namespace

QVariantMap make(const AuditEntry& entry, std::string_view zone, std::string_view locale) {
    // Worked out once, so that resultKind and resultText describe the same outcome.
    const ActivityFormat::Result outcome = ActivityFormat::result(entry);
    QVariantMap row;
    row.insert(QStringLiteral("entryId"), qt(entry.id));
    row.insert(QStringLiteral("time"), qt(ActivityFormat::timeOfDay(entry.time, zone, locale)));
    row.insert(QStringLiteral("callerIcon"), qt(ActivityFormat::callerSymbol(entry.caller)));
    row.insert(QStringLiteral("callerAi"), entry.caller == Caller::ai);
    row.insert(QStringLiteral("callerTip"), qt(ActivityFormat::callerTip(entry)));
    // "main" and "mono" test the same condition and must change together: an entry with the
    // command "ls" gives "ls" and true, one without a command gives its label and false.
    row.insert(QStringLiteral("main"), qt(entry.command ? *entry.command : ActivityFormat::label(entry)));
    row.insert(QStringLiteral("mono"), entry.command.has_value());
    row.insert(QStringLiteral("second"), qt(ActivityFormat::secondLine(entry)));
    row.insert(QStringLiteral("tip"), qt(entry.detail.value_or("")));
    row.insert(QStringLiteral("resultKind"), kindText(outcome.kind));
    row.insert(QStringLiteral("resultText"), qt(outcome.text));
    return row;
}

} // namespace lirm::ActivityRowData
