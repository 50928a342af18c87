/*
 * Turns an agent's arguments into calls on the account operations and shapes what comes back into
 * JSON. A login takes two calls: the first starts a job and answers with its id, the second waits
 * on that id and may be repeated while the job runs. The coroutines hold the services by reference
 * across suspensions, so they test a QPointer before touching them again and end as cancelled when
 * the services are gone. Removal gathers the account's uses first, shows them in the approval
 * request, and deletes only after a yes.
 */
#include "App/MCP/AccountTools.hpp"

#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Accounts/LoginFlow.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/MCP/ToolDispatch.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Requests/AccountUsage.hpp"
#include "App/Requests/StatusAnswers.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Text.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QPointer>
#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace lirm::AccountTools {

namespace {

// Characters of the check's output the answer keeps, from the end.
constexpr std::size_t outputLimit = 2000;

// Works on a copy of the object's members, so the caller's value stays as it was. A key that
// already exists is replaced, and a value that is not an object comes back unchanged, without the
// extra members and without an error.
JSONValue withMembers(const JSONValue& value, std::vector<std::pair<std::string, JSONValue>> members) {
    std::optional<JSONValue::Object> object = value.objectValue();
    if (!object) {
        return value;
    }
    for (auto& [key, member] : members) {
        object->insert_or_assign(key, std::move(member));
    }
    return JSONValue(std::move(*object));
}

// Absent text becomes JSON null, so the key stays in the answer and an agent can tell "none" from
// an empty string.
JSONValue optionalText(const std::optional<std::string>& text) {
    return text ? JSONValue(*text) : JSONValue(nullptr);
}

// Feeds the list of uses shown before a removal. A failure here only shortens that list; it does
// not stop the removal.
std::map<std::string, std::string> aliasShims(const AppServices& hub) {
    try {
        return hub.shims().status().aliases;
    } catch (const std::exception&) {
        // An unreadable shim folder: no alias counts as a use.
        return {};
    }
}

// The one entry a refused request leaves; the agent's name is filled in by audit().
void recordRefusal(AppServices& hub, const RequestContext& context, const std::string& title,
                   std::vector<std::string> accounts) {
    AuditEntry entry;
    entry.id = Hashing::uuid();
    entry.time = std::chrono::system_clock::now();
    entry.caller = Caller::ai;
    entry.action = "approval";
    entry.accounts = std::move(accounts);
    entry.decision = ToolApproval::refusalDecision(context);
    entry.detail = title;
    hub.audit(std::move(entry), context.agentName);
}

} // namespace

JSONValue accountsList(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    const AppModel& model = hub.model();
    JSONValue::Array accounts;
    const std::optional<std::string> word = args.string("platform");
    std::optional<Platform> platform;
    if (word) {
        platform = model.platform(*word);
        // A word that matches no platform must end here: further down, an empty platform means "no
        // filter", and the agent would get every account instead of none.
        if (!platform) {
            return JSONValue::object({{"accounts", JSONValue(std::move(accounts))}});
        }
    }
    for (const Account& account : model.accounts()) {
        // Accounts are compared with the manifest's name, not with the agent's word, so whatever
        // spelling the model's lookup accepts leads to the same accounts.
        if (!platform || account.platform == platform->manifest.name) {
            accounts.push_back(StatusAnswers::accountJSON(hub, account));
        }
    }
    return JSONValue::object({{"accounts", JSONValue(std::move(accounts))}});
}

QCoro::Task<JSONValue> toolLoginStart(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string word = args.require("platform");
    // Adding happens only when the model lacks the platform and the catalog knows it. The model is
    // then asked again below, which covers both the platform that was there and the one just
    // added; a word known to neither ends as not found.
    if (!hub.model().platform(word) && ManifestCatalog::find(word)) {
        PlatformOperations::addPlatform(hub, word, Caller::ai, {}, context);
    }
    const std::optional<Platform> platform = hub.model().platform(word);
    if (!platform) {
        throw ServiceError::notFound("platform " + AgentText::escaped(word) + ". Call platform_add first.");
    }
    const PlatformManifest manifest = platform->manifest;

    // The services can be destroyed while this coroutine is suspended, which would leave the hub
    // reference dangling. The pointer turns null in that case and is tested after each wait that
    // is followed by more use of the hub.
    QPointer<AppServices> alive(&hub);
    // Three answers are possible: installed, missing, or not known yet. Only the unknown case pays
    // for a detector refresh, after which the question is put once more.
    std::optional<bool> installed = hub.detector().isInstalled(manifest);
    if (!installed) {
        co_await hub.detector().refresh(manifest.binaries);
        if (!alive) {
            throw ServiceError::cancelled();
        }
        installed = hub.detector().isInstalled(manifest);
    }
    // Comparing the optional with false holds only for a definite "missing". If the detector still
    // has no answer after the refresh, the optional is empty, the comparison fails and the login
    // goes ahead.
    if (installed == false) {
        throw ServiceError::invalid(manifest.primaryBinary() +
                                    " is not installed. Call platform_install first.");
    }

    // This question comes after the platform and binary checks, so the user is not asked about a
    // login that would be refused anyway. With the setting off, the login starts without asking.
    if (ApprovalCenter::askOnLogin(hub.defaults())) {
        const std::optional<std::string> command = LoginFlow::loginCommand(manifest);
        ApprovalRequest request;
        request.id = Hashing::uuid();
        request.title = "An AI agent wants to add a " + AgentText::escaped(manifest.displayName) + " login";
        // A manifest may yield no login command; the sentence then speaks of "the login" and the
        // request carries no command.
        request.reason = "It opens " + (command ? AgentText::escaped(*command) : std::string("the login")) +
                         " in a Lirm terminal. You finish the login in the browser.";
        request.command = command;
        request.caller = Caller::ai;
        request.agent = context.agentName;
        request.biometric = false;
        request.created = hub.approvals().clock().now();
        const bool approved = co_await hub.approvals().request(std::move(request),
                                                               ToolApproval::timeoutSeconds, context.cancel);
        if (!alive) {
            throw ServiceError::cancelled();
        }
        if (!approved) {
            throw ServiceError::denied("The user did not allow this login.");
        }
    }

    // Named values: g++ 12 destroys a temporary made inside co_await twice.
    std::string platformId = manifest.name;
    std::optional<std::string> name = args.string("name");
    std::optional<std::string> alias = args.string("alias");
    RequestContext login = context;
    Job* job = co_await LoginFlow::startLogin(hub, std::move(platformId), std::move(name), std::move(alias),
                                              Caller::ai, std::move(login));
    // The job is turned into JSON straight after the wait, with no suspension in between, so the
    // raw pointer is not kept across one.
    const JSONValue json = job->json();
    co_return withMembers(json, {{"next", "Tell the user: finish the " + manifest.displayName +
                                              " login in the Lirm window. Then call account_login_wait "
                                              "with job_id " +
                                              job->id() + "."}});
}

// Absent means the default; anything else is brought into 1 to 1,800 seconds. So 0, 1 and -5 give
// 1, 60 stays 60, and 5000 gives 1800. The bounds are applied to the plain integer before it
// becomes a duration.
std::chrono::seconds waitTime(const ToolArgs& args) {
    const std::optional<long long> asked = args.integer("timeout_seconds");
    if (!asked) {
        return defaultWait;
    }
    if (*asked < 2) {
        return std::chrono::seconds(1);
    }
    return std::chrono::seconds(std::min<long long>(*asked, longestWait.count()));
}

QCoro::Task<JSONValue> toolLoginWait(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string id = args.require("job_id");
    const std::string shown = AgentText::escaped(id);
    // An unknown id fails at once, before a timer or a cancel subscription is set up for it.
    if (hub.jobs().get(id) == nullptr) {
        throw ServiceError::notFound("job " + shown);
    }

    // The deadline and the agent going away both end the job center's wait; its own
    // deadline is left open so that only this clock counts.
    std::stop_source stop;
    // The lambda holds a copy of the stop source, and copies share one stop state. Whichever of
    // this timer and the cancel subscription below fires first therefore ends the same wait; a
    // second request changes nothing.
    std::unique_ptr<ApprovalTimer> deadline =
        hub.approvals().clock().after(waitTime(args), [stop]() mutable { stop.request_stop(); });
    ApprovalCancel::Subscription gone =
        context.cancel.onCancel(&hub, [stop]() mutable { stop.request_stop(); });
    QPointer<AppServices> alive(&hub);
    std::string waited = id;
    std::stop_token token = stop.get_token();
    co_await hub.jobs().wait(std::move(waited), std::numeric_limits<double>::infinity(), std::move(token));
    if (!alive) {
        throw ServiceError::cancelled();
    }
    deadline.reset();

    // The job is looked up again by id, since it may have left the job center during the wait and
    // a pointer from before would then dangle.
    const Job* job = hub.jobs().get(id);
    if (job == nullptr) {
        throw ServiceError::notFound("job " + shown);
    }
    std::vector<std::pair<std::string, JSONValue>> extra;
    // A job can name an account that the model does not hold, for instance one removed since. The
    // details are then left out and the rest of the answer stands.
    if (job->accountRef()) {
        if (const std::optional<Account> account =
                AccountLookup::find(*job->accountRef(), hub.model().accounts())) {
            extra.emplace_back("account_details", StatusAnswers::accountJSON(hub, *account));
        }
    }
    // Still running here means the wait was ended early, by the deadline or by cancellation. That
    // is an ordinary answer, not an error, and the same job id stays good for the next call.
    if (job->state() == JobState::running) {
        extra.emplace_back("next",
                           "Still running. The user may still be logging in. Call account_login_wait again.");
    }
    co_return withMembers(job->json(), std::move(extra));
}

QCoro::Task<JSONValue> toolVerify(AppServices& hub, ToolArgs args, RequestContext context) {
    const Account account = ToolDispatch::findAccount(hub, args.require("account"));
    // The id is what survives the check: the account read above may be out of date afterwards, so
    // the answer looks it up again and gives null if it has gone.
    const std::string accountId = account.id;
    QPointer<AppServices> alive(&hub);
    std::string checked = accountId;
    RequestContext check = context;
    const VerifyResult result =
        co_await AccountVerification::verify(hub, std::move(checked), Caller::ai, std::move(check));
    if (!alive) {
        throw ServiceError::cancelled();
    }
    JSONValue::Object fields;
    for (const auto& [field, text] : result.identity.fields) {
        fields.emplace(field, text);
    }
    const std::optional<Account> now = hub.model().account(accountId);
    // Counting code points instead of bytes keeps the cut from splitting a UTF-8 character. An
    // output of 2,500 points loses its first 500, so the end of the output is what remains.
    std::u32string points = Unicode::codePoints(result.output);
    if (points.size() > outputLimit) {
        points.erase(0, points.size() - outputLimit);
    }
    const std::string output = Unicode::fromCodePoints(points);
    co_return JSONValue::object({
        // A login counts only when the check itself succeeded.
        {"ok", result.ok() && result.exitCode == 0},
        {"outcome", std::string(toString(result.outcome))},
        {"exit_code", result.exitCode},
        {"identity", optionalText(result.identity.identity)},
        {"fields", JSONValue(std::move(fields))},
        {"output", output},
        {"account", now ? StatusAnswers::accountJSON(hub, *now) : JSONValue(nullptr)},
    });
}

QCoro::Task<JSONValue> toolAccountRemove(AppServices& hub, ToolArgs args, RequestContext context) {
    const Account account = ToolDispatch::findAccount(hub, args.require("account"));
    const std::string reference = account.ref();
    // Gathered before asking, because the user decides on the strength of this list.
    const std::vector<std::string> usage = AccountUsage::usage(hub, account, aliasShims(hub));
    const std::string useLine =
        usage.empty() ? "Not used anywhere." : "Used by: " + Text::joined(usage, ", ");

    ApprovalRequest request;
    request.id = Hashing::uuid();
    request.title = "Remove account " + AgentText::escaped(reference);
    request.reason = AgentText::escaped(useLine) + "\nIts tokens and config folder will be deleted.";
    request.accounts = {reference};
    request.caller = Caller::ai;
    request.agent = context.agentName;
    request.biometric = account.policy.prod;
    request.created = hub.approvals().clock().now();
    // The request is moved into the approval call, so its title is copied first for the refusal
    // entry and the error text.
    const std::string title = request.title;
    QPointer<AppServices> alive(&hub);
    const bool approved =
        co_await hub.approvals().request(std::move(request), ToolApproval::timeoutSeconds, context.cancel);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (!approved) {
        // The entry is written before the throw, which leaves the coroutine with the account
        // untouched.
        recordRefusal(hub, context, title, {reference});
        throw ServiceError::denied("The user did not approve: " + title);
    }

    // The uses reported to the agent are those the removal itself returns, not the list shown in
    // the request, which may have changed while the user was deciding.
    const std::vector<std::string> used = AccountUpdate::removeAccount(hub, account.id, Caller::ai, context);
    co_return JSONValue::object({
        {"removed", reference},
        {"was_used_by", JSONValue(JSONValue::Array(used.begin(), used.end()))},
    });
}

} // namespace lirm::AccountTools
