/*
 * Turns a scan report into a proposed import plan by choosing an action and a destination for each
 * entry, and builds the reference texts for stored values. defaultPlan derives one set name from
 * the file's path and shares it among the variable items, and asks accountFor for the destination
 * of each platform entry. Accounts and credentials are only read.
 */
#include "LirmCore/Env/EnvImport.hpp"

#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Models/Slug.hpp"

#include <algorithm>
#include <filesystem>

namespace lirm::EnvImport {

namespace {

// One left-to-right pass, like a plain text substitution: what a removal joins up is
// not looked at again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    // The text searched for must not be empty: it would match at the same place again and again,
    // and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string accountFor(const EnvKeyReport& entry, const std::vector<Account>& accounts,
                       const std::vector<Credential>& credentials) {
    // A value stored already belongs with the account that holds it, whatever platform
    // the key itself suggests.
    if (entry.fingerprint) {
        auto credential = std::find_if(credentials.begin(), credentials.end(), [&](const Credential& c) {
            return c.fingerprint == *entry.fingerprint;
        });
        if (credential != credentials.end()) {
            // A credential whose account is not in the list decides nothing; the choice then falls
            // to the platform's accounts below.
            auto owner = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const Account& a) { return a.id == credential->accountId; });
            if (owner != accounts.end()) {
                return owner->ref();
            }
        }
    }
    const Account* only = nullptr;
    int count = 0;
    for (const Account& account : accounts) {
        // The platform must be set here; defaultPlan checks it before calling.
        if (account.platform == *entry.platform) {
            only = &account;
            ++count;
        }
    }
    // The pointer holds the last match, so it is meaningful only for a count of one. With two or
    // more accounts none is preferred, and a new one is proposed.
    if (count == 1) {
        return only->ref();
    }
    return *entry.platform + "/new";
}

std::string defaultSetName(std::string_view path) {
    const std::filesystem::path file{std::string(path)};
    const std::string folder = Slug::make(file.parent_path().filename().string());
    // ".env" is removed first, so ".env.production" leaves ".production" for the slug, while
    // ".dev.vars" has no ".env" in it and becomes "dev".
    const std::string suffix =
        Slug::make(replaceAll(replaceAll(file.filename().string(), ".env", ""), ".dev.vars", "dev"));
    if (!suffix.empty()) {
        return folder + "-" + suffix;
    }
    return folder.empty() ? "imported" : folder;
}

} // namespace

EnvImportPlan defaultPlan(const EnvFileReport& report, const std::vector<Account>& accounts,
                          const std::vector<Credential>& credentials) {
    const std::string setName = defaultSetName(report.path);
    EnvImportPlan plan{report.path, {}, RewriteMode::references, true};
    plan.items.reserve(report.entries.size());
    for (const EnvKeyReport& entry : report.entries) {
        // Items start as skip with no destination, so a reference entry needs no further work.
        ImportItem item{entry.key,    ImportAction::skip, std::nullopt,
                        std::nullopt, std::nullopt,       std::nullopt};
        if (entry.classification == "reference") {
            // Already points into the system.
        } else if (entry.platform && entry.role) {
            item.account = accountFor(entry, accounts, credentials);
            if (PlatformManifest::isSecretRole(*entry.role)) {
                item.action = ImportAction::credential;
                item.kind = std::string(Credential::full);
            } else {
                item.action = ImportAction::field;
            }
        } else {
            item.action = ImportAction::varset;
            item.varset = setName;
            item.secret = entry.secret;
        }
        plan.items.push_back(std::move(item));
    }
    return plan;
}

std::string credentialURI(std::string_view accountRef, std::string_view kind) {
    std::string out = "lirm://";
    out += accountRef;
    out += ':';
    out += kind;
    return out;
}

std::string varURI(std::string_view set, std::string_view key) {
    std::string out = "lirm://var/";
    out += set;
    out += '/';
    out += key;
    return out;
}

} // namespace lirm::EnvImport
