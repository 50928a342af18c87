/*
 * Settles account names within a platform and carries a rename into the bindings that mention the
 * account. Names are read from the model, while changed bindings are written straight to the store
 * or to the folder, so the model shows them only after a reload.
 */
#include "App/Accounts/AccountNames.hpp"

#include "App/Model/AppServices.hpp"
#include "LirmCore/Manifests/IdentityParser.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <exception>
#include <vector>

namespace lirm::AccountNames {

bool isValidAccountName(std::string_view name) {
    return AccountNaming::isValidAccountName(name);
}

std::string uniqueAccountName(const AppServices& hub, std::string_view base, std::string_view platform,
                              const std::optional<std::string>& excluding) {
    std::vector<std::string> names;
    for (const Account& account : hub.model().accounts(platform)) {
        // Leaving out the excluded account keeps its present name from counting as taken against
        // itself.
        if (!excluding || account.id != *excluding) {
            names.push_back(account.name);
        }
    }
    std::string slug = Slug::make(base);
    if (slug.empty()) {
        slug = "account";
    }
    // Both sides are lower-cased: an account named "Work" makes the slug "work" taken, and the
    // answer becomes "work-2".
    const std::string lowered = Unicode::lowercased(slug);
    bool taken = false;
    for (const std::string& name : names) {
        taken = taken || Unicode::lowercased(name) == lowered;
    }
    if (!taken) {
        return slug;
    }
    return IdentityParser::suggestName(slug, names);
}

void renameInBindings(AppServices& hub, const std::string& platform, std::string_view from,
                      std::string_view to) {
    AppModel& model = hub.model();
    FolderConfig global = model.globalBinding();
    if (AccountNaming::renameIn(global, platform, from, to)) {
        try {
            model.store().saveGlobalBinding(global);
        } catch (const std::exception&) {
            // The other bindings still follow; this one keeps the old name.
        }
    }
    for (const std::string& folder : model.folders()) {
        // own() falls back to the folder's trusted `.lirm.toml`; the new name goes into an
        // application-side binding, which then stands in front of the file.
        FolderConfig binding = FolderConfigLoader::own(folder);
        // A binding without a matching entry is not written, so a folder that does not mention the
        // account gains no application-side binding.
        if (!AccountNaming::renameIn(binding, platform, from, to)) {
            continue;
        }
        // Caught per folder, so one failed write does not stop the folders after it.
        try {
            FolderConfigLoader::write(binding, folder);
        } catch (const std::exception&) {
        }
    }
}

} // namespace lirm::AccountNames
