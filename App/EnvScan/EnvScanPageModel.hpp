#pragma once
// The env scan page: the path the user chose (`root`), the result of the newest scan of
// it (a scan that started earlier and ends later is dropped, so the page never shows an
// older tree after a newer one), and one card per env file with its warnings and one
// row per entry. Rows are identified by their line, so a key set twice in a file shows
// twice. Made with the hub (`services`).
//
// The scan runs in the background inside the hub and reports no errors: a path that
// cannot be scanned shows as a scan without files.
//
// Main thread only.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Env/EnvScanResult.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace lirm {

class AppServices;

class EnvScanPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString root READ root NOTIFY stateChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY stateChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY stateChanged)
    Q_PROPERTY(bool showsFiles READ showsFiles NOTIFY stateChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    Q_PROPERTY(QString duplicatesNotice READ duplicatesNotice NOTIFY stateChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY stateChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY stateChanged)
    Q_PROPERTY(lirm::KeyedListModel* files READ files CONSTANT)

public:
    explicit EnvScanPageModel(QObject* parent = nullptr);
    ~EnvScanPageModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    QString root() const;
    bool scanning() const { return scanning_; }
    bool hasResult() const { return result_.has_value(); }
    bool showsFiles() const { return result_ && !result_->files.empty(); }
    QString subtitle() const;
    QString duplicatesNotice() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    // Roles: path, fileTitle, notIgnored, canImport, warnings (texts), entries (maps of line,
    // key, preview, inGitHistory, pillText, pillTone, pillTip).
    KeyedListModel* files() const { return files_; }

    // Opens the chooser (folders, hidden files shown); a chosen path goes to choose().
    Q_INVOKABLE void pick();
    // Makes `path` the root and scans it; an empty path does nothing.
    Q_INVOKABLE void choose(const QString& path);
    // Scans the root again; nothing without one.
    Q_INVOKABLE void scan();
    // The scanned file's report as JSON text, for the import sheet; empty when unknown.
    Q_INVOKABLE QString reportJson(const QString& path) const;

    const std::optional<EnvScanResult>& result() const { return result_; }
    // Scans started and not yet ended, shown or dropped.
    int runningScans() const { return running_; }

signals:
    void servicesChanged();
    void stateChanged();
    // Each finished scan that the page shows.
    void scanned();

private:
    QCoro::Task<void> run(std::string path);
    void showResult();

    QPointer<AppServices> services_;
    std::optional<std::string> root_;
    std::optional<EnvScanResult> result_;
    bool scanning_ = false;
    int running_ = 0;
    // The newest scan started; a finishing scan with an older number is dropped.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    KeyedListModel* files_;
};

} // namespace lirm
