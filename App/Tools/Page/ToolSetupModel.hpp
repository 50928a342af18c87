#pragma once
// The tool setup wizard of one catalog tool (`toolId`): install it, add its accounts (a login
// in a terminal tab, or a pasted API key), and bind a project folder to one of them. The
// steps follow the tool center, the jobs and the model as they change; the sheet keeps only
// its choices (install method, folder, account), the login job it started, the last error of
// Install or Log in, and the note of the last Save.
//
// A tool supports accounts when its entry names a manifest or carries an account object;
// its platform is the one under the manifest's name, absent until added. Steps (steps()):
// 1 "Install"/"Installed", done when installed; then either 2 "Add your first account" /
// "Accounts" (done with an account, enabled once installed) and 3 "Use it in a project
// (optional)" (done after a Save, enabled with an account), or 2 "Ready" (done and enabled
// once installed).
//
// start(), when the sheet opens: the preferred install method (none for a tool without
// methods), then, unless the tool is known to be installed, a forced look-up of its
// executables; the first account is preselected for step 3 when one exists already.
// install() and login() put their failures in `error`; a failed Save goes to the log
// ("action failed: …", WARN) and the window's banner.
//
// Main thread only. The tasks hold the hub and this object weakly: a sheet that closed
// while they ran is left alone.
#include "LirmCore/Models/PlatformManifest.hpp"
// The whole hub: moc needs the type of the `services` property complete.
#include "App/Jobs/Job.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm {


class ToolSetupModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString toolId READ toolId WRITE setToolId NOTIFY servicesChanged)
    Q_PROPERTY(QString name READ name NOTIFY servicesChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY servicesChanged)
    Q_PROPERTY(QString docsUrl READ docsUrl NOTIFY servicesChanged)
    Q_PROPERTY(bool supportsAccounts READ supportsAccounts NOTIFY servicesChanged)
    Q_PROPERTY(QString binary READ binary NOTIFY servicesChanged)
    Q_PROPERTY(QVariantList steps READ qmlSteps NOTIFY changed)
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString originLabel READ originLabel NOTIFY changed)
    Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY changed)
    Q_PROPERTY(bool updating READ updating NOTIFY changed)
    Q_PROPERTY(bool upToDate READ upToDate NOTIFY changed)
    Q_PROPERTY(QVariantList methods READ methods NOTIFY servicesChanged)
    Q_PROPERTY(int method READ method WRITE setMethod NOTIFY changed)
    Q_PROPERTY(bool showsMethodPicker READ showsMethodPicker NOTIFY changed)
    Q_PROPERTY(QString command READ command NOTIFY changed)
    Q_PROPERTY(QString installLabel READ installLabel NOTIFY servicesChanged)
    Q_PROPERTY(bool installEnabled READ installEnabled NOTIFY changed)
    Q_PROPERTY(QString installJobState READ installJobState NOTIFY changed)
    Q_PROPERTY(QString installJobMessage READ installJobMessage NOTIFY changed)
    Q_PROPERTY(QString platformId READ platformId NOTIFY changed)
    Q_PROPERTY(bool platformExists READ platformExists NOTIFY changed)
    Q_PROPERTY(QVariantList accounts READ qmlAccounts NOTIFY changed)
    Q_PROPERTY(bool canLogin READ canLogin NOTIFY changed)
    Q_PROPERTY(QString loginLabel READ loginLabel NOTIFY changed)
    Q_PROPERTY(bool loginPrimary READ loginPrimary NOTIFY changed)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY changed)
    Q_PROPERTY(bool canPasteToken READ canPasteToken NOTIFY changed)
    Q_PROPERTY(QString loginJobState READ loginJobState NOTIFY changed)
    Q_PROPERTY(QString loginJobMessage READ loginJobMessage NOTIFY changed)
    Q_PROPERTY(QVariantList folderOptions READ folderOptions NOTIFY changed)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY changed)
    Q_PROPERTY(QVariantList accountOptions READ accountOptions NOTIFY changed)
    Q_PROPERTY(QString account READ account WRITE setAccount NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(QString boundNote READ boundNote NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString readyText READ readyText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    struct Step {
        int number = 0;
        QString title;
        bool done = false;
        bool enabled = false;
        bool last = false;

        bool operator==(const Step&) const = default;
    };

    explicit ToolSetupModel(QObject* parent = nullptr);
    ~ToolSetupModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& toolId() const { return toolId_; }
    void setToolId(const QString& id);

    QString name() const;
    QString summary() const;
    // The homepage when it parses as an address with a scheme; else empty (no Docs button).
    QString docsUrl() const;
    bool supportsAccounts() const { return tool_ && tool_->supportsAccounts(); }
    QString binary() const;
    std::vector<Step> steps() const;
    QVariantList qmlSteps() const;
    bool installed() const;
    QString version() const;
    // "Homebrew" (brew, cask), "npm", "installer" (other or unknown).
    QString originLabel() const;
    // "Update to <latest>" while an update exists; else empty.
    QString updateLabel() const;
    bool updating() const;
    bool upToDate() const;
    QVariantList methods() const;
    // The index of the chosen method in the entry's list; -1 until one is chosen.
    int method() const { return method_; }
    void setMethod(int index);
    bool showsMethodPicker() const;
    QString command() const;
    QString installLabel() const;
    bool installEnabled() const;
    QString installJobState() const;
    QString installJobMessage() const;
    QString platformId() const;
    bool platformExists() const;
    QVariantList qmlAccounts() const;
    bool canLogin() const;
    QString loginLabel() const;
    bool loginPrimary() const { return accountCount() == 0; }
    bool loginEnabled() const;
    bool canPasteToken() const;
    QString loginJobState() const;
    QString loginJobMessage() const;
    QVariantList folderOptions() const;
    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder);
    QVariantList accountOptions() const;
    const QString& account() const { return account_; }
    void setAccount(const QString& account);
    bool saveEnabled() const { return !folder_.isEmpty() && !account_.isEmpty(); }
    const QString& boundNote() const { return boundNote_; }
    QString caption() const;
    QString readyText() const;
    const QString& error() const { return error_; }

    Job* loginJob() const { return loginJob_; }
    // The task on opening has ended.
    bool opened() const { return opened_; }

    Q_INVOKABLE void start();
    Q_INVOKABLE void install();
    Q_INVOKABLE void update();
    Q_INVOKABLE void login();
    Q_INVOKABLE void bind();
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void openDocs() const;

    static std::vector<Step> steps(bool installed, bool supportsAccounts, int accounts, bool bound);
    // "Saved. In <last component>, <command> uses <platform>/<account>."
    static QString boundNoteFor(const std::string& folder, const std::string& command, const std::string& platform,
                                const std::string& account);

signals:
    void servicesChanged();
    void changed();

private:
    void resolveTool();
    void watchJobs();
    void setError(QString error);
    std::optional<PlatformManifest> manifest() const;
    std::optional<ToolInstall> chosenMethod() const;
    int accountCount() const;
    Job* installJob() const;

    QPointer<AppServices> services_;
    QString toolId_;
    std::optional<ToolEntry> tool_;
    std::optional<PlatformManifest> manifest_;
    int method_ = -1;
    QString error_;
    QPointer<Job> loginJob_;
    QPointer<Job> watchedInstall_;
    QString folder_;
    QString account_;
    QString boundNote_;
    bool started_ = false;
    bool opened_ = false;
};

} // namespace lirm
