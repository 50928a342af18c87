/*
 * Carries the identities of GitHub accounts into git's configuration and handles the profile and
 * SSH key that belong to them. Writing starts from the folders' bindings, makes one file per
 * account and points to these files from a managed block in the user's git configuration, one
 * include per folder. Problems with single accounts or folders are collected on the way and thrown
 * only at the end, after the rest has been written. The coroutines take what they need from the
 * hub first, run the outside program through runBlocking, and come back to report or store the
 * result.
 */
#include "App/Git/GitIdentityOperations.hpp"

#include "App/Accounts/AccountUpdate.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Git/CredentialHelper.hpp"
#include "LirmCore/Git/GitConfig.hpp"
#include "LirmCore/Git/GitIdentity.hpp"
#include "LirmCore/Git/OutputTail.hpp"
#include "LirmCore/Git/SSHKeyFile.hpp"
#include "LirmCore/Git/UserGitConfig.hpp"
#include "LirmCore/Inject/Injector.hpp"
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace lirm::GitIdentityOperations {

namespace {

namespace fs = std::filesystem;

// Seconds.
constexpr double profileTimeout = 30;
constexpr double keygenTimeout = 30;
// Characters of gh's output that a failed profile read shows.
constexpr std::size_t profileOutputTail = 200;

// One record per folder, not per account: two folders bound to one account give two records with
// the same file and text.
struct AccountFile {
    std::string folder;
    fs::path file;
    std::string text;
};

// The first non-empty piece of "name", "name:kind" or ":name".
std::string accountName(const std::string& value) {
    // "work" and "work:read-only" both give "work", and ":work" gives "work" too, as its head is
    // empty.
    const auto colon = value.find(':');
    if (colon == std::string::npos) {
        return value;
    }
    std::string head = value.substr(0, colon);
    return head.empty() ? value.substr(colon + 1) : head;
}

// The id becomes a file name in the git folder; an id from an imported backup must not
// reach outside it.
bool isPlainFileName(const std::string& id) {
    // A zero byte is refused because it would end the path early in the system call, naming
    // another file than the one checked.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

std::string accountContext(const Account& account) {
    return "Git identity of " + account.ref();
}

// An account whose identity cannot be written loses only its own: it is left out, and
// why goes to `skipped`, so that one odd name never stops every other folder's identity.
std::vector<AccountFile> accountFiles(AppServices& hub, const CredentialHelperSource& credentialHelper,
                                      const fs::path& gitFolder, std::vector<std::string>& skipped) {
    std::vector<AccountFile> files;
    // Ids already refused, so that an account bound to three folders is reported once and not
    // three times.
    std::set<std::string> refused;
    for (const GitBinding& binding : gitBindings(hub)) {
        const Account& account = binding.account;
        // The helper source may be an empty function; the identity is then built from the
        // account's fields alone.
        const GitIdentity identity(account.fields,
                                   credentialHelper ? credentialHelper(account) : std::nullopt);
        // An account without identity settings is no error: it is passed over without an entry in
        // `skipped`.
        if (identity.isEmpty() || refused.contains(account.id)) {
            continue;
        }
        std::string why;
        if (!isPlainFileName(account.id)) {
            why = accountContext(account) + ": its id cannot name a file.";
        } else {
            try {
                // configFile can throw while the record is being built, so a refused account adds
                // nothing to the list. Success leaves through the `continue`; the lines after the
                // try are reached only with a reason in `why`.
                files.push_back({binding.folder, gitFolder / (account.id + ".gitconfig"),
                                 identity.configFile("lirm: " + account.ref())});
                continue;
            } catch (const GitConfigError& error) {
                why = error.within(accountContext(account)).what();
            }
        }
        refused.insert(account.id);
        skipped.push_back(std::move(why));
    }
    return files;
}

// The same for a folder whose path git could not read back: it alone goes without.
std::string managedBlock(std::vector<AccountFile>& files, std::vector<GitConfig::Include>& includes,
                         std::vector<std::string>& skipped) {
    std::vector<AccountFile> kept;
    for (AccountFile& file : files) {
        GitConfig::Include include{file.folder, file.file.string()};
        // A block with this one include is made only to see whether it throws. Building the whole
        // block at once would not tell which folder was at fault, and would lose the others too.
        try {
            (void)GitConfig::block({include});
        } catch (const GitConfigError& error) {
            skipped.push_back(error.within("Git identity of " + LirmPaths::tilde(file.folder)).what());
            continue;
        }
        includes.push_back(std::move(include));
        kept.push_back(std::move(file));
    }
    // Narrowed to the folders that kept their include, so no file is written on behalf of a folder
    // left out. An account still gets its file while one of its folders remains.
    files = std::move(kept);
    return GitConfig::block(includes);
}

// After the others were written: the banner names whatever was left out.
void reportSkipped(const std::vector<std::string>& skipped) {
    // Throws, so it has to be the last step on each path through writeGitIdentities; called
    // earlier, it would stop the writes for the healthy accounts.
    if (skipped.empty()) {
        return;
    }
    std::string text;
    for (const std::string& why : skipped) {
        text += (text.empty() ? "" : " ") + why;
    }
    throw ServiceError::invalid(text);
}

// `recorded` holds bare file names, such as "<id>.gitconfig", not paths. Only names with that
// ending are touched, so other files in the folder stay.
void removeStaleFiles(const fs::path& gitFolder, const std::set<std::string>& recorded) {
    std::error_code error;
    // A missing folder sets `error` and the loop does not start, which is the normal case before
    // the first identity is written.
    fs::directory_iterator entries(gitFolder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.ends_with(".gitconfig") && !recorded.contains(name)) {
            // A code of its own: sharing `error` would let one failed removal end the loop. A file
            // that could not be deleted is tried again at the next write.
            std::error_code ignored;
            fs::remove(entries->path(), ignored);
        }
    }
}

// The first path the detector found for one of the manifest's binaries. Never a PATH
// probe: callers on the main thread rely on that.
std::optional<std::string> detectedBinary(const AppServices& hub, const PlatformManifest& manifest) {
    // The manifest's order decides when several of its binaries were found.
    const auto& paths = hub.detector().paths();
    for (const std::string& binary : manifest.binaries) {
        if (const auto found = paths.find(binary); found != paths.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

// Everything the profile's run needs, taken on the main thread.
struct ProfileRun {
    // Empty when the detector has no path for it; readProfile then searches with
    // LoginShell::which, which is left to the worker.
    std::optional<std::string> gh;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> isolation;
    // Variable and vault key of each token, in the order the injector chose them.
    std::vector<std::pair<std::string, std::string>> tokens;
};

// Holds either the profile or the masked end of the output that explains its absence; on success
// the tail stays empty.
struct ProfileAnswer {
    std::optional<GitHubProfile> profile;
    std::string tail;
};

// Runs on the worker, so it gets plain data and the shared vault and never touches the hub or the
// model. Throws when gh is not found; a run that fails comes back as an answer without a profile.
ProfileAnswer readProfile(const ProfileRun& input, const std::shared_ptr<Vault>& vault) {
    std::string gh;
    if (input.gh) {
        gh = *input.gh;
    } else if (auto found = LoginShell::which("gh")) {
        gh = std::move(*found);
    } else {
        throw ServiceError::invalid("gh is not installed.");
    }
    // Later values win: the isolation settings replace what the login shell has under the same
    // names, and the account's tokens replace both.
    std::map<std::string, std::string> environment = LoginShell::baseEnvironment();
    for (const auto& [name, value] : input.isolation) {
        environment[name] = value;
    }
    std::vector<std::string> secrets;
    if (!input.tokens.empty()) {
        std::vector<std::string> keys;
        for (const auto& token : input.tokens) {
            keys.push_back(token.second);
        }
        // The values come back in the order of the keys, so position i belongs to token i. A token
        // without a value is left out, and the run goes ahead without it.
        const std::vector<std::optional<std::string>> values = vault->readMany(keys);
        for (std::size_t i = 0; i < input.tokens.size() && i < values.size(); ++i) {
            if (values[i]) {
                environment[input.tokens[i].first] = *values[i];
                secrets.push_back(*values[i]);
            }
        }
    }
    const ShellResult run = Shell::run(gh, input.arguments, environment, std::nullopt, profileTimeout, false,
                                       Shell::defaultMaxOutput);
    ProfileAnswer answer;
    if (run.ok()) {
        answer.profile = GitHubProfile::fromOutput(run.output);
    }
    // Covers a run that failed as well as one that succeeded with output holding no profile.
    if (!answer.profile) {
        // Masked here, so no token leaves the worker in the error text.
        answer.tail = OutputTail::last(Masker(secrets).mask(run.output), profileOutputTail);
    }
    return answer;
}

// A field that is present but empty gives an empty string, not nullopt, so callers that need a
// real value test for both.
std::optional<std::string> field(const Account& account, std::string_view key) {
    const auto found = account.fields.find(std::string(key));
    if (found == account.fields.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

// Goes by the gh binary and not by the platform's id, so a platform of another name that lists gh
// counts too. The id decides only when the model does not know the platform.
bool isGitHub(const AppServices& hub, const Account& account) {
    if (const auto platform = hub.model().platform(account.platform)) {
        const auto& binaries = platform->manifest.binaries;
        return std::find(binaries.begin(), binaries.end(), "gh") != binaries.end();
    }
    return account.platform == "github";
}

std::vector<GitBinding> gitBindings(const AppServices& hub) {
    const AppModel& model = hub.model();
    std::vector<GitBinding> bindings;
    for (const std::string& folder : model.folders()) {
        const FolderConfig config = FolderConfigLoader::own(folder);
        for (const auto& [platform, value] : config.accounts) {
            // The lookup stays within the entry's platform, so an account of the same name
            // elsewhere is not picked up.
            const auto account = AccountLookup::find(accountName(value), model.accounts(), platform);
            if (account && isGitHub(hub, *account)) {
                bindings.push_back({folder, *account});
                // One identity per folder: the first GitHub account in platform id order wins, and
                // later ones are ignored.
                break;
            }
        }
    }
    // Git lets a later include override single-valued settings of an earlier one, so the longer,
    // deeper path must come last: "/home/me/work" (13 characters) goes before "/home/me/work/api"
    // (17), and the inner folder keeps its own identity. Paths of equal length keep the model's
    // order.
    std::stable_sort(bindings.begin(), bindings.end(), [](const GitBinding& a, const GitBinding& b) {
        return Unicode::characterCount(a.folder) < Unicode::characterCount(b.folder);
    });
    return bindings;
}

void writeGitIdentities(AppServices& hub) {
    writeGitIdentities(hub, [&hub](const Account& account) { return credentialHelper(hub, account); });
}

// For callers that must go on when the write fails. A banner does not mean that nothing was
// written, as skipped accounts are reported after the others are in place.
void writeGitIdentitiesShowingErrors(AppServices& hub) {
    try {
        writeGitIdentities(hub);
    } catch (const std::exception& error) {
        hub.model().setBanner(error.what());
    }
}

void writeGitIdentities(AppServices& hub, const CredentialHelperSource& credentialHelper) {
    // Every text is made and every check done before the first write, so that a refusal
    // leaves all files as they were.
    const fs::path gitFolder = LirmPaths::support() / "git";
    std::vector<std::string> skipped;
    std::vector<AccountFile> files = accountFiles(hub, credentialHelper, gitFolder, skipped);
    std::vector<GitConfig::Include> includes;
    const std::string block = managedBlock(files, includes, skipped);

    const UserGitConfig user = UserGitConfig::read(LirmPaths::home() / ".gitconfig");
    std::string next;
    try {
        // Still ahead of the first write: if the block cannot be placed in the user's text, the
        // error is given the file's name and nothing has changed on disk.
        next = GitConfig::replaceBlock(user.text(), block);
    } catch (const GitConfigError& error) {
        throw error.within(LirmPaths::tilde(user.file().string()));
    }

    // Serves twice: insert() fails for a name already handled, so a shared file is written once,
    // and the finished set tells removeStaleFiles what to keep.
    std::set<std::string> recorded;
    if (!files.empty()) {
        SecureFS::makeDirectory(gitFolder, 0700);
    }
    for (const AccountFile& file : files) {
        // Two folders of one account share its file.
        if (!recorded.insert(file.file.filename().string()).second) {
            continue;
        }
        // An unchanged file is left alone. A file that cannot be read gives no text, which differs
        // from the wanted one, so it is written.
        if (SecureFS::readText(file.file, 1 << 20) != file.text) {
            // Atomic: git may be reading the include while it is rewritten.
            SecureFS::write(file.text, file.file, 0600);
        }
    }
    // The new files are in place before the configuration names them. Dropping old ones while the
    // former block may still name them does no harm, as git passes over an include whose file is
    // missing.
    removeStaleFiles(gitFolder, recorded);

    // The block depends only on folders and file paths, so a changed name or email alone ends
    // here, with the account files updated but no backup and no audit entry.
    if (next == user.text()) {
        reportSkipped(skipped);
        return;
    }
    user.replace(next, LirmPaths::home() / ".gitconfig.lirm-backup");
    // Recorded only once the replacement has gone through. The detail counts includes, so two
    // folders sharing one account read "2 folder(s) in …".
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         Caller::user,
                         "git.identities",
                         std::nullopt,
                         std::nullopt,
                         {},
                         {},
                         std::nullopt,
                         "ok",
                         std::nullopt,
                         std::to_string(includes.size()) + " folder(s) in " +
                             LirmPaths::tilde(user.file().string()),
                         std::nullopt});
    reportSkipped(skipped);
}

// The account is taken by value because the coroutine is suspended while gh runs, and a reference
// could dangle by then. The hub is used only before that wait.
QCoro::Task<GitHubProfile> gitHubProfile(AppServices& hub, Account account) {
    const std::optional<Platform> platform = hub.model().platform(account.platform);
    if (!platform) {
        throw ServiceError::notFound("platform");
    }
    const PlatformManifest& manifest = platform->manifest;
    // Refused as the login check refuses it: without its isolation gh answers for
    // whoever is logged in outside Lirm, and that profile would become this account's.
    (void)manifest.isolation.shellExports(account.configDir);

    // Carries the vault keys of the tokens, not their values; these are read on the worker just
    // before the run.
    auto input = std::make_shared<ProfileRun>();
    input->gh = detectedBinary(hub, manifest);
    input->arguments = {"api", "user"};
    for (std::string& argument : manifest.isolation.arguments(account.configDir)) {
        input->arguments.push_back(std::move(argument));
    }
    input->isolation = manifest.isolation.environment(account.configDir);
    std::vector<Credential> chosen;
    try {
        chosen =
            Injector::selectCredentials(account, std::nullopt, hub.model().credentials(), Caller::user, true);
    } catch (const std::exception&) {
        // Without tokens gh may still have a login of its own in the account's folder.
    }
    for (const Credential& credential : chosen) {
        // A credential whose role has no variable in the manifest cannot be handed to gh and is
        // passed over.
        if (const auto variable = manifest.env.find(credential.role); variable != manifest.env.end()) {
            input->tokens.emplace_back(variable->second, credential.vaultKey());
        }
    }

    // Holds shared ownership of the input and the vault, so both last until the worker is done,
    // even if the hub goes away meanwhile.
    auto read = [input, vault = hub.model().sharedVault()] { return readProfile(*input, vault); };
    ProfileAnswer answer = co_await runBlocking(std::move(read));
    if (!answer.profile) {
        throw ServiceError::invalid("Could not read the GitHub user. Log in first (Check login). " +
                                    answer.tail);
    }
    co_return std::move(*answer.profile);
}

// Makes the key pair, stores its path in the account and then rewrites the git files, in that
// order, so that the new identity files already name the key. A failed run leaves the account as
// it was.
QCoro::Task<std::string> generateSSHKey(AppServices& hub, Account account, std::string sshKeygen) {
    // The hub may be destroyed while ssh-keygen runs; this pointer turns null then, and it is what
    // the code uses after the wait.
    QPointer<AppServices> weak(&hub);
    const fs::path folder = LirmPaths::home() / ".ssh";
    SecureFS::makeDirectory(folder, 0700);
    // The path has to be unused: ssh-keygen asks before overwriting an existing file, and a
    // background run has nobody to answer.
    const std::string path =
        SSHKeyFile::freePath(folder, SSHKeyFile::baseName(account.platform, account.name)).string();
    // The comment only labels the key: the git email if the account has that field, else its
    // identity, else its reference.
    std::string comment;
    if (auto email = field(account, GitIdentity::emailField)) {
        comment = std::move(*email);
    } else if (account.identity) {
        comment = *account.identity;
    } else {
        comment = account.ref();
    }

    auto generate = [sshKeygen, comment, path] {
        // The empty -N gives a key without a passphrase, so ssh-keygen does not stop to ask for
        // one.
        return Shell::run(sshKeygen, {"-t", "ed25519", "-N", "", "-C", comment, "-f", path}, std::nullopt,
                          std::nullopt, keygenTimeout, true, Shell::defaultMaxOutput);
    };
    const ShellResult run = co_await runBlocking(std::move(generate));
    if (run.exitCode != 0 || run.timedOut) {
        throw ServiceError::invalid("ssh-keygen failed: " + run.output);
    }
    if (!weak) {
        throw Error("Lirm is shutting down.");
    }
    AccountUpdate::updateAccount(*weak, account.id, Caller::user, [&path](Account& changed) {
        changed.fields[std::string(GitIdentity::sshKeyField)] = path;
    });
    // By now the key exists and is recorded, so a git file that cannot be written becomes a banner
    // and the caller still gets the path.
    writeGitIdentitiesShowingErrors(*weak);
    co_return path;
}

// Prefers gh's own login in the account's folder and falls back to a token in the keyring. If the
// platform or a detected gh is missing, the first way drops through to the second instead of
// giving up.
std::optional<std::string> credentialHelper(const AppServices& hub, const Account& account) {
    const std::string& folder = account.configDir;
    // Only an absolute folder: a relative one would find some other hosts.yml beside the
    // application.
    if (folder.starts_with('/') && SecureFS::exists(fs::path(folder) / "hosts.yml")) {
        if (const auto platform = hub.model().platform(account.platform)) {
            if (const auto gh = detectedBinary(hub, platform->manifest)) {
                return CredentialHelper::ghLogin(folder, *gh);
            }
        }
    }
    const std::vector<Credential> credentials = hub.model().credentials(account);
    if (credentials.empty()) {
        return std::nullopt;
    }
    // A full credential wins wherever it stands in the list: [read-only, full] picks the second.
    // Without one the first is taken, which exists because the empty list has already returned.
    const auto full = std::find_if(credentials.begin(), credentials.end(), [](const Credential& credential) {
        return credential.kind == Credential::full;
    });
    const Credential& chosen = full != credentials.end() ? *full : credentials.front();
    // Passes on only the names under which the token is kept; the token itself is not read here.
    return CredentialHelper::keyringToken(CredentialHelper::secretTool, LirmPaths::keychainService(),
                                          chosen.vaultKey());
}

std::optional<std::string> publicKey(const Account& account) {
    const auto key = field(account, GitIdentity::sshKeyField);
    if (!key || key->empty()) {
        return std::nullopt;
    }
    // ssh-keygen puts the public half beside the private key under the same name with ".pub", so
    // only that file is opened. A missing or undecodable file gives no key, not an error.
    const auto text = SecureFS::readText(SSHKeyFile::expanded(*key) + ".pub", 1 << 20);
    if (!text || !Unicode::isValidUTF8(*text)) {
        return std::nullopt;
    }
    // The file ends in a line break, which has no place in a key meant to be shown or pasted.
    return Unicode::trimmedWhitespace(*text);
}

// A missing key or a run that throws comes back as a failed result with its message, so the caller
// has one kind of answer to show.
QCoro::Task<SSHTestResult> testSSH(Account account, std::string ssh) {
    const auto key = field(account, GitIdentity::sshKeyField);
    if (!key || key->empty()) {
        co_return SSHTestResult{false, std::string(SSHKeyTest::noKeyMessage)};
    }
    // The arguments are worked out here and captured by value, so the worker depends on nothing in
    // the suspended coroutine.
    auto connect = [ssh, arguments = SSHKeyTest::arguments(SSHKeyFile::expanded(*key))] {
        return Shell::run(ssh, arguments, std::nullopt, std::nullopt, SSHKeyTest::timeout, true,
                          Shell::defaultMaxOutput);
    };
    try {
        const ShellResult run = co_await runBlocking(std::move(connect));
        co_return SSHKeyTest::result(run.output, run.exitCode);
    } catch (const std::exception& error) {
        co_return SSHTestResult{false, error.what()};
    }
}

} // namespace lirm::GitIdentityOperations
