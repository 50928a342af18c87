#pragma once
// The folder binding editor of one folder (an absolute path) or of the global binding
// (the folder word "global"): the working binding, loaded once when both `services`
// and `folder` are set, and every edit of it, each stored at once through
// FolderOperations::saveBinding.
//
// Loading writes nothing: a binding that only a `.lirm.toml` gives stays the file's
// (no application-side copy appears that would hide later edits of the file). An edit
// that leaves the binding as it was stored saves nothing; any other saves once.
// `status` reads "saved" after a successful save, "failed" after a failed one (the
// log's "action failed: <why>" at WARN and the banner), "" before either.
//
// The variables typed here go to the folder's own set (FolderVariables). Revealed
// secret values live only in this object (the `ownVars` role "revealed") and leave it
// when hidden, when their variable is deleted or added again, and with the page; a
// reveal that finishes after its variable changed is dropped.
//
// Main thread only. Reveals await the owner's authentication; nothing else suspends.
#include "LirmCore/Models/FolderConfig.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <optional>
#include <string>

namespace lirm {

class AppServices;
class KeyedListModel;

class BindingEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* services READ servicesObject WRITE setServicesObject NOTIFY servicesChanged)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(bool isGlobal READ isGlobal NOTIFY folderChanged)
    Q_PROPERTY(QString title READ title NOTIFY folderChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY folderChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString copiedFrom READ copiedFrom NOTIFY statusChanged)
    Q_PROPERTY(QObject* accountRows READ accountRows CONSTANT)
    Q_PROPERTY(QObject* ownVars READ ownVars CONSTANT)
    Q_PROPERTY(QObject* inlineVars READ inlineVars CONSTANT)
    Q_PROPERTY(QObject* sharedSets READ sharedSets CONSTANT)
    Q_PROPERTY(QObject* copySources READ copySources CONSTANT)
    Q_PROPERTY(QString newKey READ newKey WRITE setNewKey NOTIFY fieldsChanged)
    Q_PROPERTY(QString newValue READ newValue WRITE setNewValue NOTIFY fieldsChanged)
    Q_PROPERTY(bool secret READ secret WRITE setSecret NOTIFY fieldsChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY fieldsChanged)
    Q_PROPERTY(QString outputMode READ outputMode NOTIFY configChanged)
    Q_PROPERTY(QString outputFile READ outputFile NOTIFY configChanged)
    Q_PROPERTY(bool keep READ keep NOTIFY configChanged)
    Q_PROPERTY(bool inherit READ inherit NOTIFY configChanged)

public:
    explicit BindingEditorModel(QObject* parent = nullptr);
    ~BindingEditorModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    QString folder() const { return QString::fromStdString(folder_); }
    void setFolder(const QString& folder);

    bool isGlobal() const;
    QString title() const;
    QString subtitle() const;
    bool loaded() const { return loaded_; }
    QString status() const { return status_; }
    // "All folders" or the source's last path component while a copy can be undone.
    QString copiedFrom() const;

    // platform (id), name, selection, options ([{value, label}]), quiet.
    KeyedListModel* accountRowsModel() const { return accountRows_; }
    QObject* accountRows() const;
    // varKey, kind, value, note, revealed (null unless revealed).
    QObject* ownVars() const;
    // varKey, value.
    QObject* inlineVars() const;
    // name, selected.
    QObject* sharedSets() const;
    // key, symbol, title, detail, tooltip.
    QObject* copySources() const;

    QString newKey() const { return newKey_; }
    void setNewKey(const QString& key);
    QString newValue() const { return newValue_; }
    void setNewValue(const QString& value);
    bool secret() const { return secret_; }
    void setSecret(bool secret);
    bool canAdd() const { return !newKey_.isEmpty() && !newValue_.isEmpty(); }

    QString outputMode() const;
    QString outputFile() const;
    bool keep() const;
    bool inherit() const;

    const FolderConfig& config() const { return config_; }
    // The revealed value of the own set's variable, if it is revealed.
    std::optional<std::string> revealed(const std::string& key) const;

    Q_INVOKABLE void setAccount(const QString& platform, const QString& value);
    // "global" or a folder path.
    Q_INVOKABLE void copyFrom(const QString& source);
    Q_INVOKABLE void undoCopy();
    Q_INVOKABLE void addVar();
    Q_INVOKABLE void removeInline(const QString& key);
    Q_INVOKABLE void deleteVar(const QString& key);
    Q_INVOKABLE void toggleReveal(const QString& key);
    Q_INVOKABLE void copyValue(const QString& key);
    Q_INVOKABLE void setOutputMode(const QString& mode);
    Q_INVOKABLE void setOutputFile(const QString& file);
    Q_INVOKABLE void setKeep(bool keep);
    Q_INVOKABLE void setInherit(bool inherit);
    Q_INVOKABLE void toggleSet(const QString& name);
    Q_INVOKABLE void openTerminal();
    Q_INVOKABLE void showInFileManager();
    Q_INVOKABLE void showAccounts();
    // Forgets the folder; true (and the window shows the global editor) when that
    // worked, false with the failure in the log and the banner.
    Q_INVOKABLE bool removeProject();

signals:
    void servicesChanged();
    void folderChanged();
    void loadedChanged();
    void statusChanged();
    void fieldsChanged();
    void configChanged();

private:
    QObject* servicesObject() const;
    void setServicesObject(QObject* services);
    void load();
    void change(FolderConfig next);
    void save();
    void refresh();
    void fail(const std::string& description);
    void setStatus(const QString& status);
    void dropRevealed(const std::string& key);
    QCoro::Task<void> reveal(std::string key, bool toClipboard);

    QPointer<AppServices> services_;
    std::string folder_;
    bool folderSet_ = false;
    bool loaded_ = false;
    FolderConfig config_ = FolderConfig::empty();
    // What the store holds as far as this page knows: loaded, then each saved value.
    FolderConfig stored_ = FolderConfig::empty();
    bool everSaved_ = false;
    QString status_;
    std::optional<std::pair<FolderConfig, std::string>> beforeCopy_;
    QString newKey_;
    QString newValue_;
    bool secret_ = false;
    std::map<std::string, std::string> revealed_;
    // Bumped for a key whenever its variable is deleted or added, so a reveal started
    // before does not bring a value back.
    std::map<std::string, int> generations_;
    KeyedListModel* accountRows_;
    KeyedListModel* ownVars_;
    KeyedListModel* inlineVars_;
    KeyedListModel* sharedSets_;
    KeyedListModel* copySources_;
};

} // namespace lirm
