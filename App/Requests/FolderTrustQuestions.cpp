#include "App/Requests/FolderTrustQuestions.hpp"

#include "LirmCore/Support/Text.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/Startup.hpp"
#include "LirmCore/Env/EnvClassifier.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <chrono>
#include <exception>
#include <utility>

namespace lirm {

namespace {

using Text::joined;

void record(AppServices& hub, const UntrustedFile& file, bool approved) {
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         Caller::user,
                         "folder.trust",
                         std::nullopt,
                         file.folder,
                         {},
                         {},
                         std::nullopt,
                         approved ? "approved" : "denied",
                         std::nullopt,
                         LirmPaths::tilde(file.path),
                         std::nullopt});
}

// The user's answer, kept once it comes; the hub may be gone by then (the application
// is ending), and a newer content of the file may have taken the question's place.
QCoro::Task<void> awaitAnswer(QPointer<AppServices> hub, UntrustedFile file, ApprovalRequest request,
                              ApprovalCancel cancel) {
    const std::string id = request.id;
    const Date asked = hub->approvals().clock().now();
    // Only the user's own approval trusts: an answer of the auto-approve mode (which
    // never answers a userOnly question anyway) counts as none.
    const ApprovalAnswer answer =
        co_await hub->approvals().ask(std::move(request), FolderTrustQuestions::timeout, cancel);
    if (!hub || !hub->trustQuestions().close(file.path, id) || answer == ApprovalAnswer::autoApproved) {
        co_return;
    }
    const bool approved = answer == ApprovalAnswer::approved;
    const std::string shown = LirmPaths::tilde(file.path);
    const double waited = std::chrono::duration<double>(hub->approvals().clock().now() - asked).count();
    // A question nobody answered in time decides nothing; the next request asks again.
    if (!approved && waited >= FolderTrustQuestions::timeout - 1) {
        co_return;
    }
    try {
        if (approved) {
            FolderTrust::shared().trust(file.path, file.sha256);
        } else {
            FolderTrust::shared().refuse(file.path, file.sha256);
        }
    } catch (const std::exception& error) {
        hub->log("WARN", "folder trust " + shown + ": " + error.what());
        co_return;
    }
    hub->log("INFO", std::string("folder trust: ") + (approved ? "trusted " : "not trusted ") + shown);
    record(*hub, file, approved);
    if (!approved) {
        co_return;
    }
    // A known folder's binding follows its file, as the start-up import would have made it.
    for (const std::string& known : hub->model().folders()) {
        if (FolderBindings::normalizedPath(known) != file.folder) {
            continue;
        }
        const Startup::FolderImport outcome = Startup::importFolderFile(*hub, known);
        if (outcome == Startup::FolderImport::imported || outcome == Startup::FolderImport::reimported) {
            hub->log("INFO", "folder bindings: imported " + shown + " into Lirm");
        }
        break;
    }
}

std::string accountChoice(const std::string& platform, const std::string& choice) {
    return printableText(platform) + " = " + printableText(choice);
}

} // namespace

ApprovalRequest FolderTrustQuestions::question(const AppModel& model, const UntrustedFile& file,
                                               std::string id, Date now) {
    const FolderConfig& wanted = file.wanted;
    std::vector<std::string> lines;
    lines.push_back(printableText(LirmPaths::tilde(file.path)) +
                    " is new or changed. Once trusted it binds commands run in " +
                    printableText(LirmPaths::tilde(file.folder)) + " and its subfolders.");

    std::vector<std::string> references;
    if (!wanted.accounts.empty()) {
        std::vector<std::string> choices;
        for (const auto& [platform, choice] : wanted.accounts) {
            choices.push_back(accountChoice(platform, choice));
            const std::string word = choice.substr(0, choice.rfind(':'));
            if (const auto account = AccountLookup::find(word, model.accounts(), platform)) {
                references.push_back(account->ref());
            }
        }
        lines.push_back("Accounts: " + joined(choices, ", "));
    }
    if (!wanted.varsets.empty()) {
        std::vector<std::string> names;
        for (const std::string& name : wanted.varsets) {
            names.push_back(printableText(name));
        }
        lines.push_back("Var sets: " + joined(names, ", "));
    }
    if (!wanted.vars.empty()) {
        std::vector<PlatformManifest> manifests;
        for (const Platform& platform : model.platforms()) {
            manifests.push_back(platform.manifest);
        }
        const EnvClassifier classifier(std::move(manifests));
        std::vector<std::string> variables;
        for (const auto& [key, value] : wanted.vars) {
            // A value that looks like a secret is not put on the screen.
            variables.push_back(classifier.classify(key, value).isSecret()
                                    ? printableText(key) + " (looks secret, value not shown)"
                                    : printableText(key) + " = " + printableText(value));
        }
        lines.push_back("Variables: " + joined(variables, ", "));
    }
    if (wanted.output) {
        lines.push_back("Output: mode " + std::string(toString(wanted.output->mode)) + ", file " +
                        printableText(wanted.output->file) + (wanted.output->keep ? ", kept" : ""));
    }
    if (!wanted.inherit) {
        lines.emplace_back("The bindings of the folders above it stop applying there (inherit = false).");
    }
    if (wanted.isEmpty()) {
        lines.emplace_back("It binds nothing.");
    }
    for (const std::string& warning : file.warnings) {
        lines.push_back("Skipped even when trusted: " + printableText(warning));
    }

    ApprovalRequest request;
    request.id = std::move(id);
    request.title = "Trust this .lirm.toml?";
    request.reason = joined(lines, "\n");
    request.accounts = std::move(references);
    request.cwd = file.folder;
    request.caller = Caller::app;
    request.biometric = false;
    // A file an agent wrote would otherwise be trusted by the auto-approve mode.
    request.userOnly = true;
    request.created = now;
    return request;
}

void FolderTrustQuestions::ask(const std::vector<UntrustedFile>& files) {
    for (const UntrustedFile& file : files) {
        if (file.state != FileTrust::unknown || file.sha256.empty()) {
            continue;
        }
        if (auto open = open_.find(file.path); open != open_.end()) {
            if (open->second.sha256 == file.sha256) {
                continue;
            }
            // The file changed while it was being asked about: that answer would be about
            // a content that is gone.
            ApprovalCancel stale = open->second.cancel;
            open_.erase(open);
            stale.cancel();
        }
        ApprovalRequest request =
            question(hub_.model(), file, Hashing::uuid(), hub_.approvals().clock().now());
        ApprovalCancel cancel;
        open_.insert_or_assign(file.path, Open{file.sha256, request.id, cancel});
        hub_.log("INFO", "folder trust: asking about " + LirmPaths::tilde(file.path));
        awaitAnswer(QPointer<AppServices>(&hub_), file, std::move(request), cancel);
    }
}

bool FolderTrustQuestions::isAsking(const std::string& path, const std::string& sha256) const {
    const auto open = open_.find(path);
    return open != open_.end() && open->second.sha256 == sha256;
}

void FolderTrustQuestions::withdrawAll() {
    // Forgotten first, so each wait that ends here finds its question closed and
    // takes the cancellation for what it is rather than for the user's refusal.
    std::map<std::string, Open> open = std::move(open_);
    open_.clear();
    for (auto& [path, question] : open) {
        question.cancel.cancel();
    }
}

bool FolderTrustQuestions::close(const std::string& path, const std::string& id) {
    const auto open = open_.find(path);
    if (open == open_.end() || open->second.id != id) {
        return false;
    }
    open_.erase(open);
    return true;
}

} // namespace lirm
