#pragma once
// The platform manifest a manifest form edits, field by field: every setter writes straight
// into the manifest and nothing is saved here (the form's owner saves). The form keeps no
// copy of its own; what each field shows and stores:
//   - the display name: as typed;
//   - the commands (binaries): shown joined with ", "; a committed text is split at ",",
//     each piece trimmed of spaces and tabs, empty pieces dropped. The text is committed
//     when its field finishes editing, not per key, so "a," keeps its comma while typing;
//   - install, login, check, the isolation variable and flag: absent for an empty text,
//     else the text as typed (not trimmed);
//   - the isolation method: one of the five raw values; switching keeps the variable and
//     the flag, so they come back when their method is chosen again;
//   - the roles of env, listed in ascending text order; adding trims both sides and needs
//     both, and an existing role gets the new variable; a role's variable is stored as
//     typed, an empty one too (Save refuses it, see refusal);
//   - the ask-first commands: a trimmed, non-empty command not yet listed is appended;
//     removing drops every entry equal to it;
//   - the token variable (the short form): an empty text removes the role "token".
// The id, token login, flags, isolation files, patterns, env files and docs pass through.
//
// Main thread only.
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class ManifestDraft : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString platformId READ platformId NOTIFY manifestChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY manifestChanged)
    Q_PROPERTY(QString commandsText READ commandsText NOTIFY manifestChanged)
    Q_PROPERTY(QString install READ install WRITE setInstall NOTIFY manifestChanged)
    Q_PROPERTY(QString login READ login WRITE setLogin NOTIFY manifestChanged)
    Q_PROPERTY(QString check READ check WRITE setCheck NOTIFY manifestChanged)
    Q_PROPERTY(QString isolationMethod READ isolationMethod WRITE setIsolationMethod NOTIFY manifestChanged)
    Q_PROPERTY(QString isolationHint READ isolationHint NOTIFY manifestChanged)
    Q_PROPERTY(QString isolationEnv READ isolationEnv WRITE setIsolationEnv NOTIFY manifestChanged)
    Q_PROPERTY(QString isolationFlag READ isolationFlag WRITE setIsolationFlag NOTIFY manifestChanged)
    Q_PROPERTY(QVariantList isolationOptions READ isolationOptions CONSTANT)
    Q_PROPERTY(QVariantList roles READ roles NOTIFY rolesChanged)
    Q_PROPERTY(QStringList risky READ risky NOTIFY riskyChanged)
    Q_PROPERTY(QString tokenEnv READ tokenEnv WRITE setTokenEnv NOTIFY rolesChanged)

public:
    explicit ManifestDraft(QObject* parent = nullptr);

    const PlatformManifest& manifest() const { return manifest_; }
    void setManifest(PlatformManifest manifest);

    QString platformId() const;
    QString displayName() const;
    void setDisplayName(const QString& text);
    QString commandsText() const;
    QString install() const;
    void setInstall(const QString& text);
    QString login() const;
    void setLogin(const QString& text);
    QString check() const;
    void setCheck(const QString& text);
    QString isolationMethod() const;
    void setIsolationMethod(const QString& raw);
    QString isolationHint() const;
    QString isolationEnv() const;
    void setIsolationEnv(const QString& text);
    QString isolationFlag() const;
    void setIsolationFlag(const QString& text);
    static QVariantList isolationOptions();
    // {role, variable} per role, roles ascending.
    QVariantList roles() const;
    QStringList risky() const;
    QString tokenEnv() const;
    void setTokenEnv(const QString& text);

    // The commands field's text, when its editing finished.
    Q_INVOKABLE void commitCommands(const QString& text);
    // False, changing nothing, when the trimmed role or variable is empty; the form then
    // keeps what was typed.
    Q_INVOKABLE bool addRole(const QString& role, const QString& variable);
    Q_INVOKABLE void setRoleVariable(const QString& role, const QString& variable);
    Q_INVOKABLE void removeRole(const QString& role);
    Q_INVOKABLE void addRisky(const QString& command);
    Q_INVOKABLE void removeRisky(const QString& command);

    // The mappings, as functions of values.
    static std::vector<std::string> splitList(std::string_view text);
    static std::string joinedList(const std::vector<std::string>& list);
    static std::optional<std::string> optionalText(std::string_view text);
    static bool addRole(std::map<std::string, std::string>& env, std::string_view role,
                        std::string_view variable);
    static void setTokenEnv(std::map<std::string, std::string>& env, std::string_view text);
    static void addRisky(std::vector<std::string>& risky, std::string_view command);
    static void removeRisky(std::vector<std::string>& risky, std::string_view command);
    static std::string_view isolationHint(IsolationMethod method);
    // Why the manifest cannot be saved: a role whose variable is empty ("The env var of
    // <role> is empty.") or no valid variable name ("<name> is not a valid env var name."),
    // in role order, then the isolation variable of the method env; none when it can.
    // A variable the CLI never receives would only fail later, in a terminal.
    static std::optional<std::string> refusal(const PlatformManifest& manifest);

signals:
    // Any field changed. The role and command lists have signals of their own, sent only
    // when their rows come or go (or the whole manifest is replaced): a row's variable
    // typed in place must not rebuild the row that holds the focus.
    void manifestChanged();
    void rolesChanged();
    void riskyChanged();

private:
    void changed();
    void rolesChangedToo();
    void riskyChangedToo();

    PlatformManifest manifest_{"platform"};
};

} // namespace lirm
