#include "App/MCP/RunTool.hpp"

#include "App/MCP/FolderArgument.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/CommandRunner.hpp"
#include "App/Requests/ConfinedRun.hpp"
#include "App/Requests/ExecPreparation.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <utility>
#include <vector>

namespace lirm::RunTool {

namespace {

std::vector<std::string> commandWords(const ToolArgs& args) {
    std::vector<std::string> words;
    const std::optional<JSONValue> command = args.member("command");
    if (command && command->kind() == JSONValue::Kind::array) {
        // Words an agent sends as a list are meant literally, blanks included.
        for (const JSONValue& element : command->arrayValue().value_or(JSONValue::Array{})) {
            if (std::optional<std::string> word = element.stringValue()) {
                words.push_back(std::move(*word));
            }
        }
    } else {
        const std::optional<std::string> text = args.string("command");
        if (!text) {
            throw ServiceError::invalid("Missing command.");
        }
        words = Shell::split(*text);
    }
    if (words.empty()) {
        throw ServiceError::invalid("Empty command.");
    }
    return words;
}

// The byte offset where the last `limit` user-perceived characters begin, or 0 when
// the text has no more than that. Walks back from the end only, so a long output
// costs no more than its tail.
std::size_t tailStart(const std::string& text, std::size_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !characters) {
        utext_close(utext);
        // Code points then: never more characters than the agent is promised.
        const std::u32string points = Unicode::codePoints(text);
        if (points.size() <= limit) {
            return 0;
        }
        const std::string head =
            Unicode::fromCodePoints(std::u32string_view(points).substr(0, points.size() - limit));
        return head.size();
    }
    characters->setText(utext, status);
    int32_t at = characters->last();
    std::size_t steps = 0;
    while (at > 0 && steps < limit) {
        at = characters->previous();
        ++steps;
    }
    characters.reset();
    utext_close(utext);
    return at > 0 ? static_cast<std::size_t>(at) : 0;
}

JSONValue answer(const CommandResult& result, const std::vector<std::string>& accounts) {
    bool truncated = false;
    std::string output = shownOutput(result.output, truncated);
    JSONValue::Array references(accounts.begin(), accounts.end());
    return JSONValue::object({
        {"exit_code", result.exitCode},
        {"timed_out", result.timedOut},
        {"accounts", JSONValue(std::move(references))},
        {"output", std::move(output)},
        {"truncated", truncated},
    });
}

} // namespace

double timeout(const ToolArgs& args) {
    const std::optional<long long> seconds = args.integer("timeout_seconds");
    if (!seconds) {
        return defaultTimeout;
    }
    return std::clamp(static_cast<double>(*seconds), shortestTimeout, longestTimeout);
}

std::string shownOutput(std::string_view output, bool& truncated) {
    // Binary output or a cut through a character would make the whole answer
    // unencodable; the agent gets the rest with a replacement character instead.
    std::string text = Unicode::isValidUTF8(output) ? std::string(output)
                                                    : Unicode::fromCodePoints(Unicode::codePoints(output));
    truncated = false;
    // A character is at least one byte.
    if (text.size() <= outputLimit) {
        return text;
    }
    const std::size_t start = tailStart(text, outputLimit);
    if (start == 0) {
        return text;
    }
    truncated = true;
    std::string shown;
    shown.reserve(truncationMarker.size() + text.size() - start);
    shown += truncationMarker;
    shown.append(text, start, std::string::npos);
    return shown;
}

QCoro::Task<JSONValue> toolRun(AppServices& hub, ToolArgs args, RequestContext context) {
    ExecRequest request;
    request.argv = commandWords(args);
    request.cwd = FolderArgument::absolute(args.require("cwd"), "cwd");
    std::error_code missing;
    if (!std::filesystem::is_directory(request.cwd, missing)) {
        throw ServiceError::notFound("folder " + request.cwd);
    }
    if (const std::optional<std::string> account = args.string("account")) {
        request.accounts.push_back(*account);
    }
    for (std::string& account : args.strings("accounts").value_or(std::vector<std::string>{})) {
        request.accounts.push_back(std::move(account));
    }
    request.varsets = args.strings("varsets").value_or(std::vector<std::string>{});
    request.caller = Caller::ai;
    request.agent = context.agentName;
    const double seconds = timeout(args);
    const std::string cwd = request.cwd;

    // Asked before the plan exists: a refusal must leave no plan with secrets behind.
    CommandRunner::ConfinementProbe probe = hub.runner().confinementProbe();
    const std::optional<std::string> unconfinable = co_await runInBackground(std::move(probe));
    if (unconfinable) {
        co_await ConfinedRun::askUnconfined(hub, *unconfinable, request.argv, cwd, context);
    }

    // The plan is run here, never by the helper, so its entry must not be finishable
    // from the helper's connection; the cancel handle stays, so a helper that goes
    // away withdraws the approval still waiting.
    RequestContext inApp = context;
    inApp.caller = Caller::ai;
    inApp.connection.reset();
    ExecPlan plan = co_await ExecPreparation::prepareExec(hub, std::move(request), inApp);
    const std::string auditId = plan.auditId;
    const std::vector<std::string> accounts = plan.accounts;

    // What Lirm runs for an agent must not lend it Lirm's own reach.
    std::unique_ptr<ConfinedRun> sandbox;
    CommandLaunch launch;
    if (unconfinable) {
        launch.environment = co_await runInBackground(&ConfinedRun::sessionEnvironment);
    } else {
        sandbox = co_await ConfinedRun::open(hub, plan, cwd, context.agentName);
        launch = sandbox->launch();
    }
    const CommandResult result = co_await hub.runner().run(std::move(plan), cwd, seconds, std::move(launch));
    sandbox.reset();
    try {
        ExecPreparation::finishExec(hub, ExecFinished{auditId, result.exitCode}, RequestContext{});
    } catch (const std::exception& error) {
        // The command has run; its answer matters more than the exit code in its entry.
        hub.log("WARN", std::string("run: the exit code was not recorded: ") + error.what());
    }

    // A command that fails or is stopped is still an answer: the agent reads the
    // exit code and the time-out flag from the result, not from an error.
    co_return answer(result, accounts);
}

} // namespace lirm::RunTool
