/*
 * Translates between the QString values of the form's fields and the std::string fields of one
 * PlatformManifest. Getters build their result from the manifest at each call, so there is no
 * second copy to keep in step. Member setters convert the text, leave the rule for it to a static
 * function working on plain values where there is one, and then emit through a private helper
 * chosen by whether list rows came or went. Names that are not valid variables are accepted while
 * editing; refusal judges the whole manifest separately, when its caller asks.
 */
#include "App/Platforms/Sheets/ManifestDraft.hpp"

#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/Text.hpp"

#include <QVariantMap>
#include <algorithm>
#include <utility>

namespace lirm {

namespace {

// The size is passed explicitly because a string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Encodes as UTF-8, the inverse of q, so a text survives the trip into the manifest and back.
std::string s(const QString& text) {
    return text.toStdString();
}

// An absent value and a present but empty one look the same in the field; optionalText turns an
// empty field back into an absent value.
QString optionalShown(const std::optional<std::string>& value) {
    return value ? q(*value) : QString();
}

} // namespace

ManifestDraft::ManifestDraft(QObject* parent) : QObject(parent) {}

// Replaces the manifest before the first signal, so every handler already reads the new one. All
// three signals are needed: roles and tokenEnv listen to rolesChanged and risky to riskyChanged,
// so manifestChanged alone would leave them showing the old platform.
void ManifestDraft::setManifest(PlatformManifest manifest) {
    manifest_ = std::move(manifest);
    emit manifestChanged();
    emit rolesChanged();
    emit riskyChanged();
}

void ManifestDraft::changed() {
    emit manifestChanged();
}

void ManifestDraft::rolesChangedToo() {
    emit manifestChanged();
    emit rolesChanged();
}

void ManifestDraft::riskyChangedToo() {
    emit manifestChanged();
    emit riskyChanged();
}

QString ManifestDraft::platformId() const {
    return q(manifest_.name);
}

QString ManifestDraft::displayName() const {
    return q(manifest_.displayName);
}

void ManifestDraft::setDisplayName(const QString& text) {
    // Without this comparison, a field writing back the text it was just given would emit again.
    if (s(text) != manifest_.displayName) {
        manifest_.displayName = s(text);
        changed();
    }
}

QString ManifestDraft::commandsText() const {
    return q(joinedList(manifest_.binaries));
}

void ManifestDraft::commitCommands(const QString& text) {
    manifest_.binaries = splitList(s(text));
    // Always told: the field shows the normalized list even when the list stayed the same.
    changed();
}

QString ManifestDraft::install() const {
    return optionalShown(manifest_.install);
}

void ManifestDraft::setInstall(const QString& text) {
    // No comparison with the old value here, so the signal goes out even for an unchanged text.
    manifest_.install = optionalText(s(text));
    changed();
}

QString ManifestDraft::login() const {
    return optionalShown(manifest_.login);
}

void ManifestDraft::setLogin(const QString& text) {
    manifest_.login = optionalText(s(text));
    changed();
}

QString ManifestDraft::check() const {
    return optionalShown(manifest_.check);
}

void ManifestDraft::setCheck(const QString& text) {
    manifest_.check = optionalText(s(text));
    changed();
}

QString ManifestDraft::isolationMethod() const {
    return q(toString(manifest_.isolation.method));
}

void ManifestDraft::setIsolationMethod(const QString& raw) {
    const auto method = isolationMethodFromString(s(raw));
    // A raw text that names no method is ignored and the current method stays.
    if (method && *method != manifest_.isolation.method) {
        manifest_.isolation.method = *method;
        changed();
    }
}

QString ManifestDraft::isolationHint() const {
    // Calls the static overload, picked by its argument. The hint depends on the method alone, so
    // manifestChanged is enough to refresh it.
    return q(isolationHint(manifest_.isolation.method));
}

QString ManifestDraft::isolationEnv() const {
    return optionalShown(manifest_.isolation.env);
}

void ManifestDraft::setIsolationEnv(const QString& text) {
    manifest_.isolation.env = optionalText(s(text));
    changed();
}

QString ManifestDraft::isolationFlag() const {
    return optionalShown(manifest_.isolation.flag);
}

void ManifestDraft::setIsolationFlag(const QString& text) {
    manifest_.isolation.flag = optionalText(s(text));
    changed();
}

QVariantList ManifestDraft::isolationOptions() {
    QVariantList options;
    for (IsolationMethod method : allIsolationMethods) {
        // "value" is the raw text that setIsolationMethod parses back; "label" is only for
        // display.
        options.append(QVariantMap{{QStringLiteral("value"), q(toString(method))},
                                   {QStringLiteral("label"), q(label(method))}});
    }
    return options;
}

QVariantList ManifestDraft::roles() const {
    // std::map keeps its keys in ascending byte order, the order the rows are listed in.
    QVariantList rows;
    for (const auto& [role, variable] : manifest_.env) {
        rows.append(QVariantMap{{QStringLiteral("role"), q(role)}, {QStringLiteral("variable"), q(variable)}});
    }
    return rows;
}

QStringList ManifestDraft::risky() const {
    QStringList list;
    for (const std::string& command : manifest_.risky) {
        list.append(q(command));
    }
    return list;
}

QString ManifestDraft::tokenEnv() const {
    const auto found = manifest_.env.find("token");
    return found == manifest_.env.end() ? QString() : q(found->second);
}

void ManifestDraft::setTokenEnv(const QString& text) {
    // Read before the write, which would otherwise overwrite the value the comparison below needs.
    const std::string before = s(tokenEnv());
    setTokenEnv(manifest_.env, s(text));
    // Going from "" to "A" adds the token row and from "A" to "" removes it, so the list is
    // announced; going from "A" to "AB" only changes the text within the row.
    if (s(text).empty() != before.empty()) {
        rolesChangedToo();
    } else {
        changed();
    }
}

bool ManifestDraft::addRole(const QString& role, const QString& variable) {
    if (!addRole(manifest_.env, s(role), s(variable))) {
        return false;
    }
    // Sent for an existing role too: its row stays but shows a new variable, which the list must
    // pick up.
    rolesChangedToo();
    return true;
}

void ManifestDraft::setRoleVariable(const QString& role, const QString& variable) {
    // Uses find rather than operator[], which would create a row for a role that is not there.
    const auto found = manifest_.env.find(s(role));
    if (found != manifest_.env.end() && found->second != s(variable)) {
        found->second = s(variable);
        changed();
    }
}

void ManifestDraft::removeRole(const QString& role) {
    if (manifest_.env.erase(s(role)) > 0) {
        rolesChangedToo();
    }
}

void ManifestDraft::addRisky(const QString& command) {
    const auto before = manifest_.risky.size();
    addRisky(manifest_.risky, s(command));
    // The static function returns nothing, so a grown list is the sign that the command was
    // appended and was neither blank nor a duplicate.
    if (manifest_.risky.size() != before) {
        riskyChangedToo();
    }
}

void ManifestDraft::removeRisky(const QString& command) {
    const auto before = manifest_.risky.size();
    removeRisky(manifest_.risky, s(command));
    if (manifest_.risky.size() != before) {
        riskyChangedToo();
    }
}

std::vector<std::string> ManifestDraft::splitList(std::string_view text) {
    return AccountNaming::commaList(text);
}

std::string ManifestDraft::joinedList(const std::vector<std::string>& list) {
    return Text::joined(list, ", ");
}

std::optional<std::string> ManifestDraft::optionalText(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Returns an owned copy because the setters pass a view of a temporary string that is gone
    // once their statement ends.
    return std::string(text);
}

bool ManifestDraft::addRole(std::map<std::string, std::string>& env, std::string_view role,
                            std::string_view variable) {
    std::string trimmedRole = AccountNaming::trimmedSpacesAndTabs(role);
    std::string trimmedVariable = AccountNaming::trimmedSpacesAndTabs(variable);
    // Tested after trimming and before any write, so a variable of two spaces counts as empty and
    // leaves env untouched. " token " with "KEY" is stored as "token" and "KEY".
    if (trimmedRole.empty() || trimmedVariable.empty()) {
        return false;
    }
    env[std::move(trimmedRole)] = std::move(trimmedVariable);
    return true;
}

void ManifestDraft::setTokenEnv(std::map<std::string, std::string>& env, std::string_view text) {
    if (text.empty()) {
        // Erasing a role that is not there does nothing, so clearing an already empty field is
        // harmless.
        env.erase("token");
    } else {
        env["token"] = std::string(text);
    }
}

void ManifestDraft::addRisky(std::vector<std::string>& risky, std::string_view command) {
    std::string trimmed = AccountNaming::trimmedSpacesAndTabs(command);
    // The search uses the trimmed text; otherwise " rm " would be added beside an existing "rm".
    if (!trimmed.empty() && std::find(risky.begin(), risky.end(), trimmed) == risky.end()) {
        risky.push_back(std::move(trimmed));
    }
}

void ManifestDraft::removeRisky(std::vector<std::string>& risky, std::string_view command) {
    // The command must match the listed text exactly, since it is not trimmed here. A manifest
    // taken over by setManifest is not checked for duplicates, hence the removal of every match.
    // The string copy keeps the compared value intact even if the view points into the list being
    // changed.
    std::erase(risky, std::string(command));
}

std::string_view ManifestDraft::isolationHint(IsolationMethod method) {
    // Without a default label the compiler can warn when a new method has no hint. The texts are
    // literals, so the returned views stay valid.
    switch (method) {
    case IsolationMethod::env:
        return "Each account's folder is passed in this env var.";
    case IsolationMethod::xdg:
        return "Each account gets its own XDG_CONFIG_HOME.";
    case IsolationMethod::flag:
        return "Each account's folder is passed with this flag.";
    case IsolationMethod::home:
        return "Each account gets its own HOME. Last resort.";
    case IsolationMethod::none:
        break;
    }
    return "No folder; accounts use tokens only.";
}

std::optional<std::string> ManifestDraft::refusal(const PlatformManifest& manifest) {
    for (const auto& [role, variable] : manifest.env) {
        // Comes before the validity check so that the message can name the role; the message below
        // would show an empty name.
        if (variable.empty()) {
            return "The env var of " + role + " is empty.";
        }
        if (!Var::isValidKey(variable)) {
            return variable + " is not a valid env var name.";
        }
    }
    // Looked at only while the method is env: the variable is kept when another method is chosen,
    // and a leftover bad name there must not block Save. An absent variable passes.
    if (manifest.isolation.method == IsolationMethod::env && manifest.isolation.env &&
        !Var::isValidKey(*manifest.isolation.env)) {
        return *manifest.isolation.env + " is not a valid env var name.";
    }
    return std::nullopt;
}

} // namespace lirm
