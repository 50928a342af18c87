/*
 * Answers two agent tools over the shell shims: one reads their state, the other installs them.
 * Both end in statusObject, which turns what the shim manager holds into JSON, so refreshStatus is
 * awaited before it. Installing first collects the start-file lines, shows them to the user, and
 * writes only when the approval returns without throwing. The QPointer checks after the waits keep
 * a coroutine from touching services that were destroyed while it was suspended.
 */
#include "App/MCP/ShimTools.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QPointer>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lirm::ShimTools {

namespace {

// Empty when the shim folder cannot stand in a PATH line.
std::string zshenvLine() {
    // A failure becomes an empty string, so the rest of the status answer still reaches the agent.
    try {
        return ShimManager::zshenvLine();
    } catch (const std::exception&) {
        return {};
    }
}

// "~/.zshenv, ~/.zshrc and ~/.bashrc"
std::string namedFiles(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // With two files the last-item test already holds at i = 1, giving "a and b"; with three,
        // i = 1 gets the comma and i = 2 the "and".
        text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + lines[i].first;
    }
    return text;
}

JSONValue statusObject(const AppServices& hub) {
    JSONValue status(nullptr);
    try {
        status = JSONValue::from(hub.shims().status());
    } catch (const std::exception&) {
        // Left null, as the tool's answer promises.
    }
    const std::string helper = LirmPaths::bundledHelper().string();
    std::error_code error;
    // The error_code overload keeps an unreadable path from throwing; it just counts as no helper.
    // The regular-file test is needed because a directory can pass X_OK too.
    const bool exists = std::filesystem::is_regular_file(helper, error) && ::access(helper.c_str(), X_OK) == 0;
    return JSONValue::object({{"status", std::move(status)},
                              {"helper", helper},
                              {"helper_exists", exists},
                              {"zshenv_line", zshenvLine()},
                              {"rules", std::string(rules)}});
}

} // namespace

QCoro::Task<JSONValue> shimsStatus(AppServices& hub, ToolArgs, RequestContext) {
    const QPointer<AppServices> alive(&hub);
    co_await hub.shims().refreshStatus();
    if (!alive) {
        throw ServiceError::cancelled();
    }
    co_return statusObject(hub);
}

QCoro::Task<JSONValue> toolShimsInstall(AppServices& hub, ToolArgs, RequestContext context) {
    const QPointer<AppServices> alive(&hub);
    // Every start file it changes is named, with the line it gets.
    const std::vector<std::pair<std::string, std::string>> lines = co_await hub.shims().installLines();
    if (!alive) {
        throw ServiceError::cancelled();
    }
    // front() is read only when there is exactly one line; an empty list takes the other branch,
    // where namedFiles gives an empty string.
    std::string reason = "Writes " + LirmPaths::tilde(LirmPaths::shimDirectory().string()) + " and adds " +
                         (lines.size() == 1 ? "a PATH line to " + lines.front().first
                                            : "a PATH line to each of " + namedFiles(lines)) +
                         ":";
    for (const auto& [file, line] : lines) {
        reason += "\n" + file + ": " + line;
    }
    co_await ToolApproval::ask(hub, "Install shims", reason, context);
    // No check of alive is needed before this call: ask makes its own after its wait and throws if
    // the services are gone.
    co_await AccountAliases::installShims(hub, Caller::ai, context);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    co_await hub.shims().refreshStatus();
    if (!alive) {
        throw ServiceError::cancelled();
    }
    JSONValue::Object members = statusObject(hub).objectValue().value_or(JSONValue::Object{});
    members["next"] = JSONValue(std::string(next));
    co_return JSONValue(std::move(members));
}

} // namespace lirm::ShimTools
