/*
 * Lets an agent look at env files and import one without their contents reaching it. Both tools
 * check the path and scan through RequestRouter; the scan tool then masks the result before
 * anything is turned into JSON. The import tool narrows the scan to a single file, lays the
 * agent's choices over the default plan and asks for approval of exactly the plan it will apply.
 * The write happens on a worker against the shared store and vault, so the model is reloaded
 * before the new accounts are looked up and verified.
 */
#include "App/MCP/EnvTools.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/MCP/AgentText.hpp"
#include "App/MCP/FolderArgument.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Requests/HelperAnswers.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "LirmCore/Env/DotEnv.hpp"
#include "LirmCore/Env/EnvCharacters.hpp"
#include "LirmCore/Env/EnvImport.hpp"
#include "LirmCore/Env/EnvImporter.hpp"
#include "LirmCore/Env/EnvScanner.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QPointer>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

namespace lirm::EnvTools {

namespace {

// Has to match the start of the classifier's own wording. withoutValues recognises by it a reason
// that quotes part of the value; a reason worded otherwise is passed on unchanged.
constexpr std::string_view valuePrefixReason = "value starts with ";

// 0 gives "(empty)" and 12 gives "(12 chars)".
std::string lengthText(std::size_t characters) {
    return characters == 0 ? std::string("(empty)") : "(" + std::to_string(characters) + " chars)";
}

// (key, first line) to the value's length in characters; empty when the file cannot be read.
std::map<std::pair<std::string, long long>, std::size_t> valueLengths(const std::string& path) {
    std::map<std::pair<std::string, long long>, std::size_t> lengths;
    std::error_code error;
    // Checked before opening, so that a pipe or device is not read and a file above the scanner's
    // limit is not loaded. If the size cannot be read, file_size sets error and the file is
    // skipped.
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > EnvScanner::maxFileSize || error) {
        return lengths;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed to open is neither good nor at its end, so it gives no lengths instead
    // of passing for an empty file.
    if (!in.good() && !in.eof()) {
        return lengths;
    }
    for (const DotEnvEntry& entry : DotEnv::parse(text)) {
        lengths[{entry.key, static_cast<long long>(entry.lines.first)}] = EnvCharacters::split(entry.value).size();
    }
    return lengths;
}

// Gives the path in absolute form and fails early when nothing is there. symlink_status looks at
// the link itself, so a link whose target is gone still passes here.
std::string requiredPath(const ToolArgs& args) {
    const std::string path = FolderArgument::absolute(args.require("path"), "path");
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        throw ServiceError::notFound(path);
    }
    return path;
}

// The scanner is built just to learn which further file names the platforms' manifests add;
// chosenFile needs them for isEnvFile.
std::vector<std::string> extraNames(const AppServices& hub) {
    std::vector<PlatformManifest> manifests;
    for (const Platform& platform : hub.model().platforms()) {
        manifests.push_back(platform.manifest);
    }
    return EnvScanner(std::move(manifests), 1, 1, false).extraNames();
}

// The one env file the path names: itself when it is an env file, or the only one a
// folder holds.
EnvFileReport chosenFile(const AppServices& hub, const std::string& path, const EnvScanResult& scan) {
    const std::string shown = AgentText::escaped(LirmPaths::tilde(path));
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
        const std::string name = std::filesystem::path(path).filename().string();
        for (const EnvFileReport& file : scan.files) {
            // Being in the scan is not enough: the name must also be that of an env file.
            // Otherwise a path to some other scanned file could be picked for import and
            // rewriting.
            if (file.path == path && EnvScanner::isEnvFile(name, extraNames(hub))) {
                return file;
            }
        }
        throw ServiceError::invalid(shown + " is not an env file lirm can read.");
    }
    if (scan.files.empty()) {
        throw ServiceError::invalid(shown + " is not an env file lirm can read.");
    }
    if (scan.files.size() > 1) {
        std::string list;
        for (const EnvFileReport& file : scan.files) {
            list += (list.empty() ? "" : ", ") + AgentText::escaped(LirmPaths::tilde(file.path));
        }
        // The import rewrites a file, so it does not guess between several; the message lists them
        // so that the agent can call again with one.
        throw ServiceError::invalid(shown + " holds several env files: " + list + ". Name one of them.");
    }
    return scan.files.front();
}

// Given items replace the default ones as a whole and are not merged with them. Absent or null
// means the defaults, but an empty array means no items at all. Anything that is not an array
// throws, as does an element that cannot be decoded.
std::vector<ImportItem> chosenItems(const ToolArgs& args, const EnvImportPlan& plan) {
    const std::optional<JSONValue> given = args.member("items");
    if (!given || given->isNull()) {
        return plan.items;
    }
    const std::optional<JSONValue::Array> elements = given->arrayValue();
    if (!elements) {
        throw JSONError("The data couldn't be read because it isn't in the correct format.");
    }
    std::vector<ImportItem> items;
    for (const JSONValue& element : *elements) {
        items.push_back(element.decode<ImportItem>());
    }
    return items;
}

std::string orUnknown(const std::optional<std::string>& text) {
    return text ? AgentText::escaped(*text) : std::string("?");
}

} // namespace

// Opens each file again, because the length is counted from the value itself. Entries are matched
// by key and line, so if a key has moved since the scan, its length is reported as unknown rather
// than borrowed from another entry. The preview is overwritten in both cases, so the scanner's own
// preview does not get through.
EnvScanResult withoutValues(EnvScanResult result) {
    for (EnvFileReport& file : result.files) {
        const auto lengths = valueLengths(file.path);
        for (EnvKeyReport& entry : file.entries) {
            const auto found = lengths.find({entry.key, entry.line});
            entry.preview = found == lengths.end() ? std::string("(length unknown)") : lengthText(found->second);
            if (entry.classification == "reference") {
                entry.reason.reset();
            } else if (entry.reason && entry.reason->starts_with(valuePrefixReason)) {
                // The classifier quotes the value's first characters.
                entry.reason = "value starts with a known secret prefix";
            }
        }
    }
    return result;
}

// A credential item without a kind is shown as "full" and a missing account or var set as "?". An
// item for API_KEY thus reads "API_KEY → token of github/work (full)". Skipped items are listed
// too, so the user sees what will not be imported.
std::string approvalText(const std::vector<ImportItem>& items, RewriteMode mode) {
    std::string text;
    for (const ImportItem& item : items) {
        std::string line = AgentText::escaped(item.key);
        switch (item.action) {
        case ImportAction::credential:
            line += " → token of " + orUnknown(item.account) + " (" +
                    (item.kind ? AgentText::escaped(*item.kind) : std::string("full")) + ")";
            break;
        case ImportAction::varset:
            line += " → var set " + orUnknown(item.varset) + (item.secret.value_or(false) ? " (secret)" : "");
            break;
        case ImportAction::field:
            line += " → field of " + orUnknown(item.account);
            break;
        case ImportAction::skip:
            line += " → skip";
            break;
        }
        text += line + "\n";
    }
    return text + "\nRewrite: " + std::string(toString(mode));
}

QCoro::Task<JSONValue> toolEnvScan(AppServices& hub, ToolArgs args, RequestContext) {
    std::string path = requiredPath(args);
    const bool checkGit = args.boolean("check_git").value_or(true);
    EnvScanResult scan = co_await RequestRouter::scan(hub, std::move(path), checkGit);
    // The masking reads files, so it runs off the main thread. Both the JSON and the summary below
    // are made from the masked copy.
    const EnvScanResult shown = co_await runInBackground(&withoutValues, std::move(scan));
    JSONValue result = JSONValue::from(shown);
    JSONValue::Object members = result.objectValue().value_or(JSONValue::Object{});
    members["summary"] = JSONValue(HelperAnswers::scanText(shown));
    co_return JSONValue(std::move(members));
}

QCoro::Task<JSONValue> toolEnvImport(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string path = requiredPath(args);
    const EnvScanResult scan = co_await RequestRouter::scan(hub, path, false);
    // Kept for the whole import: its folder goes into the audit record at the end.
    const EnvFileReport report = chosenFile(hub, path, scan);
    const EnvImportPlan defaults = EnvImport::defaultPlan(report, hub.model().accounts(), hub.model().credentials());

    EnvImportPlan plan = defaults;
    plan.items = chosenItems(args, defaults);
    // An unknown mode throws here, before the user is asked and before anything is written.
    if (const auto rewrite = args.string("rewrite")) {
        const auto mode = rewriteModeFromString(*rewrite);
        if (!mode) {
            throw ServiceError::invalid("rewrite must be references, remove or keep.");
        }
        plan.rewrite = *mode;
    }
    plan.bindFolder = args.boolean("bind_folder").value_or(defaults.bindFolder);

    const std::string title = "Import " + AgentText::escaped(LirmPaths::tilde(plan.file));
    // No result is checked here: a refusal has to arrive as an exception, which leaves the
    // coroutine before the import starts. The text comes from the final plan, so the plan must not
    // change after this point.
    co_await ToolApproval::ask(hub, title, approvalText(plan.items, plan.rewrite), context);

    std::vector<PlatformManifest> manifests;
    for (const Platform& platform : hub.model().platforms()) {
        manifests.push_back(platform.manifest);
    }
    // Turns null if the services are destroyed while the coroutine is suspended. It is tested
    // after each later await, before hub is used again.
    const QPointer<AppServices> alive(&hub);
    // The worker gets the shared store and vault, which stay alive through their shared pointers,
    // and does not touch hub, which belongs to the main thread.
    const EnvImportReport done = co_await runBlocking(
        [](const std::shared_ptr<Store>& store, const std::shared_ptr<Vault>& vault,
           const std::vector<PlatformManifest>& known, const EnvImportPlan& chosen) {
            EnvImporter importer(*store, *vault, known);
            return importer.apply(chosen);
        },
        hub.model().sharedStore(), hub.model().sharedVault(), std::move(manifests), plan);
    if (!alive) {
        throw ServiceError::cancelled();
    }

    // The importer wrote to the store behind the model's back; without the reload the lookups
    // below could miss the accounts just created.
    hub.model().reload();
    for (const std::string& created : done.createdAccounts) {
        const auto account = AccountLookup::find(created, hub.model().accounts());
        if (!account) {
            continue;
        }
        try {
            co_await AccountVerification::verify(hub, account->id, Caller::ai, context);
        } catch (const std::exception&) {
            // A first check that fails leaves the account unverified; the import stands.
        }
        if (!alive) {
            throw ServiceError::cancelled();
        }
    }
    AccountAliases::syncShimsIfInstalled(hub);
    ToolApproval::record(hub, context, "env.import", "ok",
                         std::to_string(done.imported.size()) + " imported from " +
                             AgentText::escaped(LirmPaths::tilde(done.file)),
                         report.folder());
    co_return JSONValue::from(done);
}

} // namespace lirm::EnvTools
