#pragma once
// One import of an env file from the window, run to its end whether or not its sheet
// stays open: the importer off the main thread with the model's store, vault and
// manifests; then the model reloaded, the login of every account it created checked
// (one after another; a failed check is ignored), the shims synchronised, one
// "env.import" entry written ("<n> imported", n counting each key once) and the
// summary made. A failure also reloads the model (the importer may have left what it
// could not undo) and writes an "env.import" entry with the decision "error" and the
// error's text; the sheet then rebuilds its plan (rebuiltPlan) so that a retry aims at
// an account the failed run left behind instead of asking for another new one.
//
// Main thread only; the import itself runs in the background.
#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Env/EnvImportReport.hpp"
#include "LirmCore/Models/Account.hpp"

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

namespace EnvImportFlow {

struct Outcome {
    // Present after a successful import.
    std::optional<EnvImportReport> report;
    // EnvScanText::summary of the report.
    std::string summary;
    // The failure's description; empty after a success.
    std::string error;
};

// `folder` is the scanned file's folder (the entry's working folder). Never throws.
QCoro::Task<Outcome> run(AppServices& hub, EnvImportPlan plan, std::string folder);

// The plan to show after a failed import: each item the user left as `oldDefault` had
// it takes the item of `newDefault` (made from the reloaded model), the others stay as
// edited; then an item still asking for "<platform>/new" is aimed at an account of
// that platform that is in `after` but was not in `before`. Rewrite and binding stay.
EnvImportPlan rebuiltPlan(const EnvImportPlan& edited, const EnvImportPlan& oldDefault,
                          const EnvImportPlan& newDefault, const std::vector<Account>& before,
                          const std::vector<Account>& after);

} // namespace EnvImportFlow

} // namespace lirm
