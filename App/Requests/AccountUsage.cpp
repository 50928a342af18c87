#include "App/Requests/AccountUsage.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/FolderWatch.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QObject>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lirm::AccountUsage {

namespace {

// The binding's account word: its first piece between ":" that is not empty.
std::optional<std::string_view> firstPiece(std::string_view value) {
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t colon = value.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? value.size() : colon;
        if (end > start) {
            return value.substr(start, end - start);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    return std::nullopt;
}

// Looked up among this account alone, so a value that names another account of the
// platform (even one whose name starts like this one's) never counts.
class Namer {
public:
    explicit Namer(const Account& account) : one_{account} {}

    bool names(std::string_view word) const {
        return AccountLookup::locate(word, one_, platform()) != nullptr;
    }

    bool names(const std::map<std::string, std::string>& bindings) const {
        const auto value = bindings.find(platform());
        if (value == bindings.end()) {
            return false;
        }
        const auto word = firstPiece(value->second);
        return word && names(*word);
    }

    const std::string& platform() const { return one_.front().platform; }

private:
    std::vector<Account> one_;
};

bool refersTo(const Var& variable, const std::string& needle) {
    return variable.value.value_or("").find(needle) != std::string::npos;
}

std::string lastComponent(std::string_view path) {
    const std::string standard = FolderBindings::normalizedPath(path);
    const auto slash = standard.rfind('/');
    return slash == std::string::npos ? standard : standard.substr(slash + 1);
}

// What the remembered folders' application-side bindings choose, kept from one call
// to the next while the model's folder list, the bindings and the home folder (the
// tilde form) stay as they were: every `lirm status` asks for every account, and a user may
// have thousands of bound folders. A folder without a binding is looked at on every
// call, as its `.lirm.toml` and its trust may change at any time; one the folder watch
// vouches holds no file costs no system call.
struct FolderIndex {
    struct Folder {
        std::string path;
        std::string shown;    // in tilde form
        std::string line;     // its usage line, "folder <shown>"
        std::string label;    // its last component
        std::string standard; // in standard form, for a folder without a binding
        bool bound = false;
    };
    // An account word of a binding and the folders (positions in `folders`) it is in.
    struct Word {
        std::string word;
        std::vector<std::size_t> folders;
    };

    std::uint64_t revision = 0;
    std::string home;
    std::vector<Folder> folders;
    std::vector<std::size_t> unbound; // positions of folders without a binding
    // For each of those, the folder watch's generation under which it was last found
    // without a file (FolderWatch::none: not known to be without one).
    mutable std::vector<std::uint64_t> emptyUnder;
    std::map<std::string, std::vector<Word>> byPlatform; // bound words, by platform

    static const FolderIndex& of(const AppModel& model) {
        // Main thread only, as the model is. The model says when its folder list
        // changes, which spares comparing thousands of paths on every call.
        static FolderIndex kept;
        static struct {
            const AppModel* model = nullptr;
            bool changed = true;
            QMetaObject::Connection folders, gone;
        } watched;
        if (watched.model != &model) {
            QObject::disconnect(watched.folders);
            QObject::disconnect(watched.gone);
            watched.model = &model;
            watched.changed = true;
            watched.folders =
                QObject::connect(&model, &AppModel::foldersChanged, [] { watched.changed = true; });
            watched.gone = QObject::connect(&model, &QObject::destroyed, [] { watched.model = nullptr; });
        }
        // Read before the bindings are: a change meanwhile makes the next call build again.
        const std::uint64_t revision = FolderBindings::shared().revision();
        std::string home = LirmPaths::home().string();
        if (watched.changed || kept.revision != revision || kept.home != home) {
            kept = build(model.folders(), revision, std::move(home));
            watched.changed = false;
        }
        return kept;
    }

    static FolderIndex build(const std::vector<std::string>& list, std::uint64_t revision, std::string home) {
        FolderIndex index;
        index.revision = revision;
        index.home = std::move(home);
        // By platform and word: where the word is in byPlatform.
        std::map<std::string, std::map<std::string, std::size_t>> positions;
        for (const std::string& path : list) {
            const std::size_t at = index.folders.size();
            const std::optional<FolderConfig> binding = FolderBindings::shared().get(path);
            std::string shown = LirmPaths::tilde(path);
            std::string line = "folder " + shown;
            index.folders.push_back({path, std::move(shown), std::move(line), lastComponent(path),
                                     binding ? std::string() : FolderBindings::normalizedPath(path),
                                     binding.has_value()});
            if (!binding) {
                index.unbound.push_back(at);
                index.emptyUnder.push_back(FolderWatch::none);
                continue;
            }
            for (const auto& [platform, value] : binding->accounts) {
                const auto word = firstPiece(value);
                if (!word) {
                    continue;
                }
                std::vector<Word>& words = index.byPlatform[platform];
                auto [slot, added] = positions[platform].try_emplace(std::string(*word), words.size());
                if (added) {
                    words.push_back({std::string(*word), {}});
                }
                words[slot->second].folders.push_back(at);
            }
        }
        return index;
    }

    // The folders whose own configuration names the account, in the model's order.
    std::vector<std::size_t> naming(const Namer& namer) const {
        std::vector<std::size_t> found;
        if (const auto words = byPlatform.find(namer.platform()); words != byPlatform.end()) {
            for (const Word& word : words->second) {
                if (namer.names(word.word)) {
                    found.insert(found.end(), word.folders.begin(), word.folders.end());
                }
            }
        }
        // A folder known to the folder watch to hold no file costs nothing here.
        const std::uint64_t settled = unbound.empty() ? FolderWatch::none : FolderWatch::shared().settle();
        for (std::size_t i = 0; i < unbound.size(); ++i) {
            const std::size_t at = unbound[i];
            if (settled != FolderWatch::none && emptyUnder[i] == settled) {
                continue;
            }
            // Watched before the look, so that a file made after it moves the generation on.
            const std::uint64_t watched = settled == FolderWatch::none
                                              ? FolderWatch::none
                                              : FolderWatch::shared().cover(folders[at].standard);
            const std::optional<FolderConfig> config =
                FolderConfigLoader::file(folders[at].standard, settled);
            emptyUnder[i] = config ? FolderWatch::none : watched;
            if (config && namer.names(config->accounts)) {
                found.push_back(at);
            }
        }
        // Each word's folders and the unbound ones come in the model's order already, so
        // with one word naming the account, as is usual, there is nothing to sort.
        if (!std::is_sorted(found.begin(), found.end())) {
            std::sort(found.begin(), found.end());
        }
        return found;
    }
};

} // namespace

std::vector<std::string> usage(const AppServices& hub, const Account& account,
                               const std::map<std::string, std::string>& aliasShims) {
    const AppModel& model = hub.model();
    std::vector<std::string> lines;
    const Namer namer(account);
    if (namer.names(model.globalBinding().accounts)) {
        lines.emplace_back("global binding");
    }
    const FolderIndex& index = FolderIndex::of(model);
    const std::vector<std::size_t> naming = index.naming(namer);
    lines.reserve(naming.size() + 1);
    for (const std::size_t at : naming) {
        lines.push_back(index.folders[at].line);
    }
    for (const auto& [id, session] : hub.sessions().sessions()) {
        if (namer.names(session.accounts)) {
            lines.push_back("terminal " + id);
        }
    }
    const std::string needle = "${" + account.ref();
    for (const VarSet& set : model.varsets()) {
        for (const Var& variable : set.vars) {
            if (refersTo(variable, needle)) {
                lines.push_back("var set " + set.name + " (" + variable.key + ")");
            }
        }
    }
    if (account.alias && aliasShims.contains(*account.alias)) {
        lines.push_back("shim alias " + *account.alias);
    }
    return lines;
}

std::vector<UsageTag> usageTags(const AppServices& hub, const Account& account) {
    const AppModel& model = hub.model();
    std::vector<UsageTag> tags;
    const Namer namer(account);
    if (namer.names(model.globalBinding().accounts)) {
        tags.push_back({UsageTag::Kind::global, "everywhere", "Global default for every folder"});
    }
    const FolderIndex& index = FolderIndex::of(model);
    for (const std::size_t at : index.naming(namer)) {
        tags.push_back({UsageTag::Kind::folder, index.folders[at].label, index.folders[at].shown});
    }
    for (const auto& [id, session] : hub.sessions().sessions()) {
        if (namer.names(session.accounts)) {
            tags.push_back({UsageTag::Kind::terminal, id, "Terminal " + id + " (lirm use)"});
        }
    }
    const std::string needle = "${" + account.ref();
    for (const VarSet& set : model.varsets()) {
        for (const Var& variable : set.vars) {
            if (refersTo(variable, needle)) {
                tags.push_back({UsageTag::Kind::varset, set.name, "Var set " + set.name});
                break;
            }
        }
    }
    return tags;
}

} // namespace lirm::AccountUsage
