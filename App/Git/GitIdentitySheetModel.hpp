#pragma once
// What the git identity sheet of one GitHub account shows and does: the name, e-mail
// and SSH key fields as typed, the folders that bind the account, whether the saved key
// has a public key to copy, and the result or error note under the form.
//
// The fields start from the account's "git_name", "git_email" and "ssh_key" and are
// stored only by save() (Save, and before Generate and Test), through
// AccountUpdate::updateAccount with caller user, which also rewrites the git identities.
// An empty value is removed from the account, never stored. Nothing is written while a
// check fails, and the checks run field by field from the top, the first failure
// deciding the note:
//   1. a name with a control character (a line break too),
//   2. an e-mail with a control character, then an e-mail without "@",
//   3. a key path with a control character, then a key path that is no readable
//      regular file ("~" expanded).
// A control character would end up inside ~/.gitconfig, and a folder or unreadable
// file at the key path would only fail later, at the first push.
//
// Fill from GitHub, Generate and Test run as tasks on the main thread while `busy`; a
// task outlives the sheet (a generated key is still stored) and what it would show in a
// closed sheet is dropped. Errors go to the note (red), never to the log or the banner.
//
// Main thread only.
#include "LirmCore/Models/Account.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

class GitIdentitySheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY accountChanged)
    Q_PROPERTY(QString title READ title NOTIFY accountChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString sshKey READ sshKey WRITE setSshKey NOTIFY fieldsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    Q_PROPERTY(bool noteOK READ noteOK NOTIFY noteChanged)
    Q_PROPERTY(bool showsPublicKey READ showsPublicKey NOTIFY derivedChanged)
    Q_PROPERTY(bool used READ used NOTIFY derivedChanged)
    Q_PROPERTY(QString usedText READ usedText NOTIFY derivedChanged)
    Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder CONSTANT)
    Q_PROPERTY(QString sshKeyHint READ sshKeyHint CONSTANT)

public:
    explicit GitIdentitySheetModel(QObject* parent = nullptr);
    ~GitIdentitySheetModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& accountId() const { return accountId_; }
    void setAccountId(const QString& id);

    QString title() const;
    const QString& name() const { return name_; }
    void setName(const QString& text);
    const QString& email() const { return email_; }
    void setEmail(const QString& text);
    const QString& sshKey() const { return sshKey_; }
    void setSshKey(const QString& text);
    bool busy() const { return busy_; }
    const QString& note() const { return note_; }
    bool noteOK() const { return noteOK_; }
    // The saved key has a readable public key, and the key field is not empty.
    bool showsPublicKey() const;
    bool used() const;
    QString usedText() const;
    static QString emailPlaceholder();
    static QString sshKeyHint();

    // Checks and stores the three fields; false with the red note when a check or the
    // update failed (the note stays as it was on success).
    Q_INVOKABLE bool save();
    Q_INVOKABLE void fillFromGitHub();
    // The desktop's file chooser in ~/.ssh; the chosen file goes to useChosenKey.
    Q_INVOKABLE void chooseKey();
    Q_INVOKABLE void useChosenKey(const QString& path);
    Q_INVOKABLE void generate();
    Q_INVOKABLE void test();
    Q_INVOKABLE void copyPublicKey();
    // Copies the public key and opens GitHub's page for a new SSH key.
    Q_INVOKABLE void addOnGitHub();

    // The values of one save, trimmed of spaces and tabs at both ends.
    struct Values {
        std::string name;
        std::string email;
        std::string sshKey;
    };
    static Values trimmed(const std::string& name, const std::string& email, const std::string& sshKey);
    // The first failing check's note (see the file comment), or none; `sshKeyAsTyped`
    // is what the note quotes. Reads the file system for the key.
    static std::optional<std::string> refusal(const Values& values, const std::string& sshKeyAsTyped);
    // The path the key field gets for a chosen file: ".pub" dropped, then in "~" form.
    static std::string chosenKeyPath(const std::string& path);
    // "Used in: <folders with ~>", or the hint that names the account's reference.
    static std::string usedText(const std::vector<std::string>& folders, const std::string& ref);
    // The note after "Add on GitHub": the identity the login found, else the name.
    static std::string addOnGitHubNote(const std::optional<std::string>& identity, const std::string& name);

    // The programs Generate and Test run; tests point them at stand-ins.
    void setPrograms(std::string sshKeygen, std::string ssh);
    // Opens GitHub's page; empty: the desktop's browser.
    void setUrlOpener(std::function<void(const QString&)> opener);

signals:
    void servicesChanged();
    void accountChanged();
    void fieldsChanged();
    void busyChanged();
    void noteChanged();
    void derivedChanged();

private:
    void load();
    Account currentAccount() const;
    std::vector<std::string> boundFolders() const;
    std::optional<std::string> publicKeyText() const;
    void setNote(std::string text, bool ok);
    void setBusy(bool busy);
    void copyText(const std::string& text);
    QCoro::Task<void> runFill();
    QCoro::Task<void> runGenerate();
    QCoro::Task<void> runTest();

    QPointer<AppServices> services_;
    QString accountId_;
    std::optional<Account> account_;
    QString name_;
    QString email_;
    QString sshKey_;
    bool busy_ = false;
    QString note_;
    bool noteOK_ = true;
    std::string sshKeygen_;
    std::string ssh_;
    std::function<void(const QString&)> urlOpener_;
};

} // namespace lirm
