#pragma once
// The add-account wizard: first the tool ("Which tool is it for?"), then the account
// of that tool (a name, whether its CLI is installed, and a browser login or a
// pasted key). Made for one request: `platformId` names a tool to preselect (the
// wizard then opens on the account step) and `wantsToken` asks for the key path.
//
// The tool list (toolOptions) is what the user already added, then the catalog tools
// found installed, and, while something is typed, the catalog tools not installed and
// the typed name itself as a new CLI. The install state follows the detector and the
// running install jobs by observation.
//
// Nothing is stored while the wizard is only being looked at: a tool that is not yet
// a platform becomes one (ensurePlatform, once) when the user acts on it: "Log in",
// "Install" or "Use a token". Each of these clears the last error first; a failure
// shows in `error` and the wizard stays. done() asks the sheet to close; a started
// login or AI set-up closes it, and `pasteToken` turns on when the paste-token sheet
// should take over (`pastePlatformId` and `pasteName` are what it gets).
//
// Main thread only.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppModel;
class AppServices;

class AddAccountSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString platformId READ platformId WRITE setPlatformId NOTIFY requestChanged)
    Q_PROPERTY(bool wantsToken READ wantsToken WRITE setWantsToken NOTIFY requestChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(lirm::KeyedListModel* options READ options CONSTANT)
    Q_PROPERTY(QString step READ step NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    Q_PROPERTY(QString installState READ installState NOTIFY stateChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY stateChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY stateChanged)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY stateChanged)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY stateChanged)
    Q_PROPERTY(bool tokenLogin READ tokenLogin NOTIFY stateChanged)
    Q_PROPERTY(bool canLogin READ canLogin NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool pasteToken READ pasteToken NOTIFY stateChanged)
    Q_PROPERTY(QString pastePlatformId READ pastePlatformId NOTIFY stateChanged)
    Q_PROPERTY(QString pasteName READ pasteName NOTIFY stateChanged)

public:
    // The rows the tool step shows; Return picks the first.
    static constexpr int shownOptions = 7;

    struct ToolOption {
        PlatformManifest manifest;
        std::string note;
    };
    using InstallAnswer = std::function<std::optional<bool>(const PlatformManifest&)>;

    // The catalog tools in list order: the built-in manifests, then one per tool-catalog
    // entry with an account section whose id is not a built-in manifest's.
    static std::vector<PlatformManifest> candidates(const std::vector<PlatformManifest>& builtin,
                                                    const std::vector<ToolEntry>& tools);
    // The whole list for the typed query (not cut to shownOptions).
    static std::vector<ToolOption> toolOptions(const AppModel& model, const std::vector<PlatformManifest>& builtin,
                                               const std::vector<PlatformManifest>& candidates,
                                               const InstallAnswer& installed, std::string_view query);

    explicit AddAccountSheetModel(QObject* parent = nullptr);
    ~AddAccountSheetModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& platformId() const { return preselect_; }
    void setPlatformId(const QString& id);
    bool wantsToken() const { return wantsToken_; }
    void setWantsToken(bool token);
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    const QString& name() const { return name_; }
    void setName(const QString& name);

    KeyedListModel* options() const { return options_; }
    // "tool" or "account".
    QString step() const { return tool_ ? QStringLiteral("account") : QStringLiteral("tool"); }
    QString title() const;
    QString subtitle() const;
    // Of the chosen tool: "yes", "no", or "unknown" while not every executable was looked up.
    QString installState() const;
    bool installing() const;
    // The install notice; empty when none shows.
    QString notice() const;
    bool canInstall() const;
    bool showsBack() const;
    bool tokenLogin() const { return tool_ && tool_->tokenLogin; }
    // Installed, with a login command, and no action still starting.
    bool canLogin() const;
    bool busy() const { return busy_; }
    const QString& error() const { return error_; }
    bool pasteToken() const { return pasteToken_; }
    const QString& pastePlatformId() const { return pastePlatformId_; }
    const QString& pasteName() const { return pasteName_; }
    const std::optional<PlatformManifest>& tool() const { return tool_; }

    // When a step comes on screen: the preselected tool, the key path when asked for, and
    // a look for the catalog's executables.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void choose(const QString& toolId);
    // Return in the search field: the first entry, when there is one.
    Q_INVOKABLE void submitQuery();
    Q_INVOKABLE void back();
    Q_INVOKABLE void login();
    Q_INVOKABLE void install();
    Q_INVOKABLE void setUpWithAi();
    Q_INVOKABLE void usePasteToken();

signals:
    void servicesChanged();
    void requestChanged();
    void queryChanged();
    void nameChanged();
    void stateChanged();
    void done();

private:
    void refresh();
    void setError(QString error);
    void setBusy(bool busy);
    std::optional<Platform> ensurePlatform(const PlatformManifest& manifest);
    QCoro::Task<void> runLogin(PlatformManifest tool, std::optional<std::string> name);
    QCoro::Task<void> runInstall(PlatformManifest tool);
    QCoro::Task<void> lookForExecutables();

    QPointer<AppServices> services_;
    QString preselect_;
    bool wantsToken_ = false;
    bool preselectApplied_ = false;
    QString query_;
    QString name_;
    KeyedListModel* options_;
    std::vector<PlatformManifest> builtin_;
    std::vector<PlatformManifest> candidates_;
    std::vector<ToolOption> all_;
    std::optional<PlatformManifest> tool_;
    bool busy_ = false;
    QString error_;
    bool pasteToken_ = false;
    QString pastePlatformId_;
    QString pasteName_;
};

} // namespace lirm
