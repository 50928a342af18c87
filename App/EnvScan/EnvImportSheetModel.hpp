#pragma once
// The import sheet of one scanned env file: its default plan (EnvImport::defaultPlan
// over the model's accounts and credentials) as an editable list, one item per entry of
// the file in its order and identified by the entry's line (a key set on two lines is
// two items); what happens to the file afterwards (`rewrite`: "references", "remove",
// "keep") and whether the folder is bound. Made with the hub (`services`) and the report
// (`reportJson`, as EnvScanPageModel::reportJson gives it); `page`, when set, is asked
// to scan() again after a successful import, also when the sheet has gone by then.
//
// importFile() runs EnvImportFlow with the plan as it is at that moment; the list stays
// editable meanwhile. Success sets `resultText`; a failure sets `error`, keeps the
// user's edits and rebuilds the untouched items from the reloaded model.
//
// Main thread only.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Env/EnvScanResult.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace lirm {

class AppServices;

class EnvImportSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString reportJson READ reportJson WRITE setReportJson NOTIFY reportChanged)
    Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QString title READ title NOTIFY reportChanged)
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY planChanged)
    Q_PROPERTY(lirm::KeyedListModel* items READ items CONSTANT)
    Q_PROPERTY(QString rewrite READ rewrite WRITE setRewrite NOTIFY planChanged)
    Q_PROPERTY(bool bindFolder READ bindFolder WRITE setBindFolder NOTIFY planChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY planChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool canImport READ canImport NOTIFY stateChanged)

public:
    explicit EnvImportSheetModel(QObject* parent = nullptr);
    ~EnvImportSheetModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& reportJson() const { return reportJson_; }
    void setReportJson(const QString& json);
    QObject* page() const { return page_; }
    void setPage(QObject* page);

    // "Import <path with ~>".
    QString title() const;
    bool hasPlan() const { return plan_.has_value(); }
    // Roles: itemId (the entry's line), key, action ("credential", "varset", "field",
    // "skip"), account, varset (empty when none), secret.
    KeyedListModel* items() const { return items_; }
    QString rewrite() const;
    void setRewrite(const QString& mode);
    bool bindFolder() const { return plan_ && plan_->bindFolder; }
    void setBindFolder(bool on);
    QString subtitle() const;
    bool busy() const { return busy_; }
    const QString& resultText() const { return resultText_; }
    const QString& error() const { return error_; }
    bool canImport() const { return plan_ && !busy_ && resultText_.isEmpty(); }

    // By row; nothing for a row outside the plan or an unknown action.
    Q_INVOKABLE void setAction(int row, const QString& action);
    Q_INVOKABLE void setAccount(int row, const QString& account);
    Q_INVOKABLE void setVarset(int row, const QString& varset);
    Q_INVOKABLE void setSecret(int row, bool secret);
    Q_INVOKABLE void importFile();

    const std::optional<EnvImportPlan>& plan() const { return plan_; }

signals:
    void servicesChanged();
    void reportChanged();
    void pageChanged();
    void planChanged();
    void stateChanged();

private:
    void makePlan();
    void showItems();
    ImportItem* item(int row);
    QCoro::Task<void> runImport();

    QPointer<AppServices> services_;
    QPointer<QObject> page_;
    QString reportJson_;
    std::optional<EnvFileReport> report_;
    std::optional<EnvImportPlan> plan_;
    // The default plan the items were made from, to tell the user's edits apart.
    std::optional<EnvImportPlan> baseline_;
    bool busy_ = false;
    QString resultText_;
    QString error_;
    KeyedListModel* items_;
};

} // namespace lirm
