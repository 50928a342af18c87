#pragma once
// The git identity of one account (user name, e-mail, SSH private key, credential
// helper command) and the text of that account's own git configuration file. The
// first three are read from the account's free-form fields; the helper is computed by
// the caller each time and never stored. A pure value; safe on any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

struct GitIdentity {
    // The keys of the account's fields that hold the identity.
    static constexpr std::string_view nameField = "git_name";
    static constexpr std::string_view emailField = "git_email";
    static constexpr std::string_view sshKeyField = "ssh_key";
    // GitHub's web address, the scope of the credential section.
    static constexpr std::string_view gitHubWebAddress = "https://github.com";

    std::optional<std::string> name;
    std::optional<std::string> email;
    // May begin with "~".
    std::optional<std::string> sshKey;
    std::optional<std::string> credentialHelper;

    GitIdentity() = default;
    GitIdentity(std::optional<std::string> name, std::optional<std::string> email,
                std::optional<std::string> sshKey, std::optional<std::string> credentialHelper);
    // The three fields trimmed of white space and line breaks (empty counts as absent);
    // the helper as given.
    GitIdentity(const std::map<std::string, std::string>& fields,
                std::optional<std::string> credentialHelper);

    bool isEmpty() const;

    // The file: "# <header>", a comment line, then [user], [core] sshCommand and the
    // credential section for GitHub (an empty helper line first, which clears the
    // helpers of the system and global files), each only when its fields are present.
    // Throws GitConfigError::controlCharacter naming the field (or the header) that
    // holds a control character; tab and line feed are escaped in values, refused in
    // the header.
    std::string configFile(std::string_view header) const;

    bool operator==(const GitIdentity&) const = default;
};

} // namespace lirm
