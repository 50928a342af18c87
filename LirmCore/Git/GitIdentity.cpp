/*
 * Reads an identity from an account's fields and renders it as a git configuration file. The field
 * constructor trims values and turns blank ones into absent ones, and configFile then writes a
 * section only for what is present. Text passes a control character check before it is written, so
 * a refused value throws and no partial file text is returned.
 */
#include "LirmCore/Git/GitIdentity.hpp"

#include "LirmCore/Git/GitConfig.hpp"
#include "LirmCore/Git/SSHKeyFile.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <utility>

namespace lirm {

namespace {

std::optional<std::string> field(const std::map<std::string, std::string>& fields, std::string_view key) {
    const auto found = fields.find(std::string(key));
    if (found == fields.end()) {
        return std::nullopt;
    }
    std::string value = Unicode::trimmedWhitespace(found->second);
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

// Checked before quoting, so that the error names what the user has to correct.
std::string quoted(const std::string& value, std::string_view what) {
    if (GitConfig::hasControlCharacter(value, true)) {
        throw GitConfigError::controlCharacter(what);
    }
    return GitConfig::quote(value);
}

} // namespace

GitIdentity::GitIdentity(std::optional<std::string> name, std::optional<std::string> email,
                         std::optional<std::string> sshKey, std::optional<std::string> credentialHelper)
    : name(std::move(name)), email(std::move(email)), sshKey(std::move(sshKey)),
      credentialHelper(std::move(credentialHelper)) {}

GitIdentity::GitIdentity(const std::map<std::string, std::string>& fields,
                         std::optional<std::string> credentialHelper)
    : name(field(fields, nameField)), email(field(fields, emailField)), sshKey(field(fields, sshKeyField)),
      credentialHelper(std::move(credentialHelper)) {}

// Tests presence, not content: an empty string given to the four-value constructor still counts as
// set.
bool GitIdentity::isEmpty() const {
    return !name && !email && !sshKey && !credentialHelper;
}

std::string GitIdentity::configFile(std::string_view header) const {
    // A line break in the header would start a line of configuration of its own.
    if (GitConfig::hasControlCharacter(header, false)) {
        throw GitConfigError::controlCharacter("The header");
    }
    std::string out = "# " + std::string(header) + "\n";
    out += "# Written by lirm. Changes here are overwritten.\n";
    if (name || email) {
        out += "[user]\n";
        if (name) {
            out += "\tname = " + quoted(*name, "The git name") + "\n";
        }
        if (email) {
            out += "\temail = " + quoted(*email, "The git e-mail") + "\n";
        }
    }
    if (sshKey) {
        // Quoted twice, for two readers: Shell::quote keeps the path one word for the shell that
        // git starts, and quoted below protects the whole command in the configuration file. The
        // "~" is expanded first because a shell leaves a quoted one alone. Without IdentitiesOnly,
        // ssh could also offer keys from the agent, and GitHub might accept one of another
        // account.
        const std::string command =
            "ssh -i " + Shell::quote(SSHKeyFile::expanded(*sshKey)) + " -o IdentitiesOnly=yes";
        out += "[core]\n";
        out += "\tsshCommand = " + quoted(command, "The SSH key path") + "\n";
    }
    if (credentialHelper) {
        out += "[credential \"" + std::string(gitHubWebAddress) + "\"]\n";
        // Has to precede the real helper: git collects helpers in a list, and an empty value
        // resets what was gathered so far.
        out += "\thelper = \n";
        out += "\thelper = " + quoted(*credentialHelper, "The credential helper") + "\n";
    }
    return out;
}

} // namespace lirm
