/*
 * Takes a tool call by name, finds its body in a fixed table, runs it and wraps the outcome for
 * the agent. callTool marks the context as an agent's, then tool picks the row and either calls
 * the body directly or awaits it. Whatever the body throws, an unknown name included, is caught in
 * callTool and becomes an error result, so tool bodies can report failure simply by throwing.
 * findAccount stands beside this path as a lookup from a word to an account.
 */
#include "App/MCP/ToolDispatch.hpp"

#include "App/MCP/AccountSettingsTools.hpp"
#include "App/MCP/AccountTools.hpp"
#include "App/MCP/ActivityTools.hpp"
#include "App/MCP/BindingTools.hpp"
#include "App/MCP/CatalogTools.hpp"
#include "App/MCP/DoctorTool.hpp"
#include "App/MCP/EnvTools.hpp"
#include "App/MCP/FolderTools.hpp"
#include "App/MCP/LoginCheckTools.hpp"
#include "App/MCP/PlatformTools.hpp"
#include "App/MCP/RunTool.hpp"
#include "App/MCP/ShimTools.hpp"
#include "App/MCP/VariableTools.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/StatusAnswers.hpp"
#include "LirmCore/MCP/MCPCatalog.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Support/Text.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm::ToolDispatch {

namespace {

using Waiting = QCoro::Task<JSONValue> (*)(AppServices&, ToolArgs, RequestContext);
using Immediate = JSONValue (*)(AppServices&, const ToolArgs&, const RequestContext&);

// One tool: a body that waits, or one that answers at once.
struct Row {
    std::string_view name;
    Waiting waiting = nullptr;
    Immediate immediate = nullptr;

    // The signature of the function picks the overload, so a table line needs only a name and an
    // address. Exactly one of the two pointers is set, and tool relies on that: a row without an
    // immediate body is taken to have a waiting one.
    Row(std::string_view tool, Waiting body) : name(tool), waiting(body) {}
    Row(std::string_view tool, Immediate body) : name(tool), immediate(body) {}
};

// The status answer as the window sees it: with what the detector and the shim
// manager know now, not the state before their first look.
JSONValue status(AppServices& hub, const ToolArgs&, const RequestContext&) {
    return StatusAnswers::statusJSON(hub, StatusProbes::current(hub));
}

// In the order of the catalog; a name matches exactly, letter case included.
const std::vector<Row>& rows() {
    // Built once, at the first call, and only read afterwards. A new tool needs a line here to be
    // reachable; if a name stood here twice, the first line would win.
    static const std::vector<Row> table{
        {"status", &status},
        {"platforms_list", &PlatformTools::platformsList},
        {"platform_get", &PlatformTools::platformGet},
        {"platform_add", &PlatformTools::toolPlatformAdd},
        {"platform_update", &PlatformTools::toolPlatformUpdate},
        {"platform_install", &PlatformTools::toolPlatformInstall},
        {"accounts_list", &AccountTools::accountsList},
        {"account_login_start", &AccountTools::toolLoginStart},
        {"account_login_wait", &AccountTools::toolLoginWait},
        {"account_verify", &AccountTools::toolVerify},
        {"account_update", &AccountSettingsTools::toolAccountUpdate},
        {"account_remove", &AccountTools::toolAccountRemove},
        {"token_request", &AccountSettingsTools::toolTokenRequest},
        {"varsets_list", &VariableTools::varsetsList},
        {"var_set", &VariableTools::toolVarSet},
        {"var_delete", &VariableTools::toolVarDelete},
        {"bindings_get", &BindingTools::bindingsGet},
        {"binding_set", &BindingTools::toolBindingSet},
        {"why", &BindingTools::why},
        {"resolve", &BindingTools::toolResolve},
        {"run", &RunTool::toolRun},
        {"env_scan", &EnvTools::toolEnvScan},
        {"env_import", &EnvTools::toolEnvImport},
        {"shims_status", &ShimTools::shimsStatus},
        {"shims_install", &ShimTools::toolShimsInstall},
        {"audit_list", &ActivityTools::auditList},
        {"doctor", &DoctorTool::toolDoctor},
        {"folders_list", &FolderTools::foldersList},
        {"folder_context", &FolderTools::folderContext},
        {"folder_forget", &FolderTools::toolFolderForget},
        {"logins_check", &LoginCheckTools::toolLoginsCheck},
        {"account_relogin", &LoginCheckTools::toolRelogin},
        {"tools_catalog", &CatalogTools::toolsCatalog},
        {"tool_install", &CatalogTools::toolInstall},
        {"tool_update", &CatalogTools::toolUpdate},
    };
    return table;
}

// The name, arguments and context are taken by value so that they live in this coroutine's own
// frame while the body is suspended.
QCoro::Task<JSONValue> tool(AppServices& hub, std::string name, ToolArgs args, RequestContext context) {
    for (const Row& row : rows()) {
        if (row.name != name) {
            continue;
        }
        if (row.immediate) {
            // An immediate body gets references, which is enough because it has finished before
            // this frame goes away.
            co_return row.immediate(hub, args, context);
        }
        // A waiting body takes its arguments by value, so they are moved into its own frame; this
        // one does not use them again.
        co_return co_await row.waiting(hub, std::move(args), std::move(context));
    }
    // Reached only when no row matched. The throw ends in callTool's handler, so the agent reads
    // this text as an error result.
    throw ServiceError::invalid("Unknown tool " + name);
}

} // namespace

QCoro::Task<JSONValue> callTool(AppServices& hub, std::string name, JSONValue arguments,
                                RequestContext context) {
    // Whatever else the request says, a tool call is an agent's.
    context.caller = Caller::ai;
    // A named value: g++ 12 destroys a temporary made inside co_await twice.
    ToolArgs args{std::move(arguments)};
    // The outcome is carried out of the try block in these two: a value when the body returned,
    // otherwise the failure text. An empty value is therefore the sign of an error, whatever the
    // text says.
    std::optional<JSONValue> value;
    std::string failure;
    try {
        value = co_await tool(hub, std::move(name), std::move(args), std::move(context));
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        // Something thrown that is no std::exception has no text to pass on, so a fixed one stands
        // in for it.
        failure = "The tool failed for an unknown reason.";
    }
    if (value) {
        co_return MCPCatalog::valueResult(*value);
    }
    co_return MCPCatalog::result(std::move(failure), true, std::nullopt);
}

// Returns a copy, so a caller can keep the account across a wait without holding a pointer into
// the model's list.
Account findAccount(const AppServices& hub, const std::string& word) {
    const std::vector<Account>& accounts = hub.model().accounts();
    if (const Account* found = AccountLookup::locate(word, accounts)) {
        return *found;
    }
    // The known references are gathered only on a miss, so that the agent can correct its word
    // from the error: looking up "x" among a and b gives "account x. Known: a, b".
    std::vector<std::string> references;
    references.reserve(accounts.size());
    for (const Account& account : accounts) {
        references.push_back(account.ref());
    }
    throw ServiceError::notFound("account " + word + ". Known: " + Text::joined(references, ", "));
}

} // namespace lirm::ToolDispatch
