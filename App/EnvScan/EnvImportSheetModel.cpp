/*
 * Holds the editable import plan behind the sheet and runs the import. The setters for services
 * and report both call makePlan(), which acts once both are there, so they may come in either
 * order. Edits go straight into plan_, and showItems() rebuilds the visible rows from it.
 * runImport() hands a copy of the plan to EnvImportFlow and, after a failure, merges the user's
 * edits with a fresh default plan.
 */
#include "App/EnvScan/EnvImportSheetModel.hpp"

#include "App/EnvScan/EnvImportFlow.hpp"
#include "App/EnvScan/EnvScanText.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Env/EnvImport.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QMetaObject>

namespace lirm {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

EnvImportSheetModel::EnvImportSheetModel(QObject* parent)
    : QObject(parent),
      items_(new KeyedListModel({"itemId", "key", "action", "account", "varset", "secret"}, this)) {}

EnvImportSheetModel::~EnvImportSheetModel() = default;

void EnvImportSheetModel::setServices(AppServices* services) {
    // Returning on an unchanged value keeps property bindings from signalling for nothing; the
    // other setters do likewise.
    if (services == services_) {
        return;
    }
    services_ = services;
    emit servicesChanged();
    makePlan();
}

void EnvImportSheetModel::setReportJson(const QString& json) {
    if (json == reportJson_) {
        return;
    }
    reportJson_ = json;
    // Cleared before parsing, so text that fails to parse leaves no report rather than the
    // previous one.
    report_.reset();
    try {
        report_ = EnvFileReport::fromJSON(JSONCoding::parse(json.toStdString()));
    } catch (const std::exception&) {
        // No report, no plan: the sheet shows nothing to import.
    }
    emit reportChanged();
    makePlan();
}

void EnvImportSheetModel::setPage(QObject* page) {
    if (page == page_) {
        return;
    }
    page_ = page;
    emit pageChanged();
}

QString EnvImportSheetModel::title() const {
    return report_ ? qt("Import " + LirmPaths::tilde(report_->path)) : QStringLiteral("Import");
}

QString EnvImportSheetModel::rewrite() const {
    return plan_ ? qt(toString(plan_->rewrite)) : QStringLiteral("references");
}

void EnvImportSheetModel::setRewrite(const QString& mode) {
    const auto chosen = rewriteModeFromString(mode.toStdString());
    // An unknown mode is ignored, and so is any choice made before there is a plan.
    if (!plan_ || !chosen || *chosen == plan_->rewrite) {
        return;
    }
    plan_->rewrite = *chosen;
    emit planChanged();
}

void EnvImportSheetModel::setBindFolder(bool on) {
    if (!plan_ || plan_->bindFolder == on) {
        return;
    }
    plan_->bindFolder = on;
    emit planChanged();
}

QString EnvImportSheetModel::subtitle() const {
    const RewriteMode mode = plan_ ? plan_->rewrite : RewriteMode::references;
    return qt(EnvScanText::importSubtitle(mode, plan_ ? plan_->bindFolder : true));
}

void EnvImportSheetModel::makePlan() {
    // An existing plan is never replaced here, so the user's edits survive a later call.
    if (!services_ || !report_ || plan_) {
        return;
    }
    const AppModel& model = services_->model();
    plan_ = EnvImport::defaultPlan(*report_, model.accounts(), model.credentials());
    // Kept unedited: after a failed import, items still equal to it are the ones the user left
    // alone.
    baseline_ = plan_;
    showItems();
    emit planChanged();
    emit stateChanged();
}

void EnvImportSheetModel::showItems() {
    std::vector<KeyedListModel::Row> rows;
    if (plan_ && report_) {
        for (std::size_t i = 0; i < plan_->items.size(); ++i) {
            const ImportItem& entry = plan_->items[i];
            // The entry's line names the item: the key alone may stand on several lines.
            const QString id = i < report_->entries.size() ? QString::number(report_->entries[i].line)
                                                           : QStringLiteral("item-%1").arg(i);
            // The values must follow the order of the role names given to the constructor.
            rows.push_back({id, qt(entry.key), qt(toString(entry.action)), qt(entry.account.value_or("")),
                            qt(entry.varset.value_or("")), entry.secret.value_or(false)});
        }
    }
    items_->update(std::move(rows));
}

// The pointer leads into plan_ and holds only until the plan is replaced, so callers use it at
// once. Null stands for no plan or a row out of range.
ImportItem* EnvImportSheetModel::item(int row) {
    if (!plan_ || row < 0 || static_cast<std::size_t>(row) >= plan_->items.size()) {
        return nullptr;
    }
    return &plan_->items[static_cast<std::size_t>(row)];
}

void EnvImportSheetModel::setAction(int row, const QString& action) {
    ImportItem* target = item(row);
    const auto chosen = importActionFromString(action.toStdString());
    if (!target || !chosen || target->action == *chosen) {
        return;
    }
    // The other targets stay, so switching back shows what the item had.
    target->action = *chosen;
    showItems();
}

void EnvImportSheetModel::setAccount(int row, const QString& account) {
    if (ImportItem* target = item(row)) {
        // The text is stored as given, without checking that such an account exists.
        target->account = account.toStdString();
        showItems();
    }
}

void EnvImportSheetModel::setVarset(int row, const QString& varset) {
    if (ImportItem* target = item(row)) {
        target->varset = varset.toStdString();
        showItems();
    }
}

void EnvImportSheetModel::setSecret(int row, bool secret) {
    if (ImportItem* target = item(row)) {
        target->secret = secret;
        showItems();
    }
}

void EnvImportSheetModel::importFile() {
    // A result text means the import succeeded, so it cannot run twice. An earlier error does not
    // block, which allows a retry.
    if (!plan_ || busy_ || !services_ || !resultText_.isEmpty()) {
        return;
    }
    runImport();
}

// Relies on importFile() having checked the hub and the plan; a plan in turn exists only once a
// report was parsed.
QCoro::Task<void> EnvImportSheetModel::runImport() {
    // The sheet, the hub and the page may each be destroyed while the import runs, so each is held
    // by a guarded pointer and tested after the await.
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    QPointer<QObject> page = page_;
    busy_ = true;
    emit stateChanged();
    // A copy, so edits made while the import runs change plan_ but not what is being imported.
    EnvImportPlan chosen = *plan_;
    const std::string folder = report_->folder();
    // Taken before the run, so that rebuiltPlan() can recognise accounts a failed run left behind.
    const std::vector<Account> before = hub->model().accounts();

    const EnvImportFlow::Outcome outcome = co_await EnvImportFlow::run(*hub, std::move(chosen), folder);

    if (self) {
        if (outcome.report) {
            resultText_ = qt(outcome.summary);
        } else {
            error_ = qt(outcome.error);
            if (hub && plan_ && baseline_) {
                const AppModel& model = hub->model();
                const EnvImportPlan fresh =
                    EnvImport::defaultPlan(*report_, model.accounts(), model.credentials());
                plan_ = EnvImportFlow::rebuiltPlan(*plan_, *baseline_, fresh, before, model.accounts());
                // Refreshed items now equal `fresh`. Measured against the old baseline, a second
                // failure would take them for the user's edits.
                baseline_ = fresh;
                showItems();
                emit planChanged();
            }
        }
        emit stateChanged();
    }
    // The page scans again even when the sheet was closed meanwhile.
    if (outcome.report && page) {
        QMetaObject::invokeMethod(page, "scan");
    }
    // Tested again, because the signal handlers or the page's scan may have closed the sheet.
    // busy_ falls last, so no new import can start until the scan has been requested.
    if (self) {
        busy_ = false;
        emit stateChanged();
    }
}

} // namespace lirm
