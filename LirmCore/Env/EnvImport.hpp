#pragma once
// The default import plan proposed for a scanned env file, and the reference texts that
// take the place of stored values in env files. Stateless; never fails.
#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Env/EnvScanResult.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Credential.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lirm::EnvImport {

// One item per entry of the report, in its order: references are skipped; platform
// entries go to an account (the owner of a credential with the same fingerprint, else
// the platform's only account, else "<platform>/new"), as a "full" credential for a
// secret role and as a field otherwise; every other entry becomes a variable, secret
// when the entry is, of the set named after the file: the slug of its folder's name, "-"
// and the slug of its name without ".env" (".dev.vars" read as "dev"), so
// "My Shop/.env.production" gives "my-shop-production", and "imported" when both slugs
// are empty. Rewrites to references and binds the folder. Reads only the report, never the file; the first
// match in the order given decides.
EnvImportPlan defaultPlan(const EnvFileReport& report, const std::vector<Account>& accounts,
                          const std::vector<Credential>& credentials);

// "lirm://" + account reference + ":" + kind, joined as they are.
std::string credentialURI(std::string_view accountRef, std::string_view kind);

// "lirm://var/" + set name + "/" + key, joined as they are.
std::string varURI(std::string_view set, std::string_view key);

} // namespace lirm::EnvImport
