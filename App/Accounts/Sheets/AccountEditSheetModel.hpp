#pragma once
// What the edit sheet of one account shows and saves: the name, shortcut, nicknames and
// login folder as typed, and the account's policy for AI agents.
//
// Every field starts from the account as it was when the sheet was made (`accountId`
// set with the hub) and is never refreshed while the sheet is open. Save writes only the
// fields the user changed (a draft against that first reading), in one
// AccountUpdate::updateAccount call with caller user: an agent that changed another field
// meanwhile keeps its change. A list field counts as changed when its text differs from
// the text it started with; it is then stored split at ",", each piece trimmed of spaces
// and tabs, empty pieces dropped (order and duplicates kept). The login folder counts as
// changed when its text differs and, trimmed and made absolute below the home folder, is
// not the stored folder; an emptied one is handed on empty, which the update refuses.
//
// A save that moved the login folder starts a login check (AccountVerification::verify,
// caller user) that outlives the sheet and whose outcome the sheet ignores. A refused
// save shows the update's text in `error` (red, under the form; never the log or the
// banner), and the sheet stays open with every edit; the next save first clears it.
// Making the sheet writes nothing. `done` asks the sheet to close after a save worked.
//
// Main thread only.
#include "App/Model/AppServices.hpp"
#include "LirmCore/Models/Account.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {


class AccountEditSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY loaded)
    Q_PROPERTY(QString title READ title NOTIFY loaded)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY loaded)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString alias READ alias WRITE setAlias NOTIFY fieldsChanged)
    Q_PROPERTY(QString nicknames READ nicknames WRITE setNicknames NOTIFY fieldsChanged)
    Q_PROPERTY(QString configDir READ configDir WRITE setConfigDir NOTIFY fieldsChanged)
    Q_PROPERTY(QString ai READ ai WRITE setAi NOTIFY fieldsChanged)
    Q_PROPERTY(QString approve READ approve WRITE setApprove NOTIFY fieldsChanged)
    Q_PROPERTY(bool prod READ prod WRITE setProd NOTIFY fieldsChanged)
    Q_PROPERTY(QString risky READ risky WRITE setRisky NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList aiFolders READ aiFolders WRITE setAiFolders NOTIFY fieldsChanged)
    Q_PROPERTY(bool showsRisky READ showsRisky NOTIFY fieldsChanged)
    Q_PROPERTY(bool showsFolders READ showsFolders NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantList aiOptions READ aiOptions CONSTANT)
    Q_PROPERTY(QVariantList approveOptions READ approveOptions CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // The sheet's fields as the user sees them.
    struct Texts {
        std::string name;
        std::string alias;
        std::string nicknames;
        std::string risky;
        std::string configDir;
        ApproveMode approve = ApproveMode::risky;
        AIAccess ai = AIAccess::yes;
        bool prod = false;
        // Empty: any folder.
        std::vector<std::string> aiFolders;
    };
    // The fields a save writes; absent ones stay as stored.
    struct Draft {
        std::optional<std::string> name;
        std::optional<std::string> alias;
        std::optional<std::vector<std::string>> nicknames;
        std::optional<ApproveMode> approve;
        std::optional<AIAccess> ai;
        std::optional<bool> prod;
        std::optional<std::vector<std::string>> risky;
        std::optional<std::optional<std::vector<std::string>>> aiFolders;
        // Only when the folder moved (or was emptied).
        std::optional<std::string> configDir;

        bool moved() const { return configDir.has_value(); }
        void apply(Account& account) const;
    };

    explicit AccountEditSheetModel(QObject* parent = nullptr);
    ~AccountEditSheetModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& accountId() const { return accountId_; }
    void setAccountId(const QString& id);

    bool ready() const { return original_.has_value(); }
    // "Edit <ref>" of the account as it was when the sheet opened.
    QString title() const;
    QString subtitle() const;
    QString name() const;
    void setName(const QString& text);
    QString alias() const;
    void setAlias(const QString& text);
    QString nicknames() const;
    void setNicknames(const QString& text);
    QString configDir() const;
    void setConfigDir(const QString& text);
    QString ai() const;
    void setAi(const QString& raw);
    QString approve() const;
    void setApprove(const QString& raw);
    bool prod() const { return texts_.prod; }
    void setProd(bool on);
    QString risky() const;
    void setRisky(const QString& text);
    QStringList aiFolders() const;
    void setAiFolders(const QStringList& folders);
    bool showsRisky() const { return texts_.approve == ApproveMode::risky; }
    bool showsFolders() const { return texts_.ai != AIAccess::no; }
    static QVariantList aiOptions();
    static QVariantList approveOptions();
    const QString& error() const { return error_; }

    // The account's own folder, <support>/accounts/<platform>/<id>, in "~" form.
    Q_INVOKABLE void resetConfigDir();
    // The desktop's folder chooser, starting at the typed folder; the choice goes to
    // useChosenFolder.
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void useChosenFolder(const QString& path);
    Q_INVOKABLE bool save();

    static Texts texts(const Account& account);
    static Draft draft(const Account& original, const Texts& edited);
    static std::vector<std::string> parsedList(std::string_view text);
    // The folder the chooser starts in: the typed text (untrimmed) made absolute below home.
    static std::string chooserStart(std::string_view typed);

signals:
    void servicesChanged();
    void accountIdChanged();
    void loaded();
    void fieldsChanged();
    void errorChanged();
    void done();

private:
    void load();
    void setError(const QString& text);

    QPointer<AppServices> services_;
    QString accountId_;
    std::optional<Account> original_;
    Texts texts_;
    QString error_;
};

} // namespace lirm
