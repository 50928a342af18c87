/*
 * Builds the fixed table of tools offered to an MCP client and wraps tool answers in the MCP
 * result envelope. Small helpers turn a type and a description into JSON Schema fragments,
 * buildTools hands those to Builder::add, and add passes them through schema to make one
 * definition per tool. The finished table is kept by tools(), and both the lookup by name and the
 * rendered JSON list read from it, so the two agree. The result functions stand apart from the
 * table and shape what goes back after a call. Nothing here runs a tool or checks arguments
 * against a schema.
 */
#include "LirmCore/MCP/MCPCatalog.hpp"

#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/Isolation.hpp"
#include "LirmCore/Models/Policy.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <utility>

namespace lirm::MCPCatalog {

// Sent as prose, so the tool names in it are plain text that no compiler check ties to buildTools:
// renaming a tool there means changing it here too. The literal is joined from adjacent pieces, so
// each piece that breaks mid-sentence has to keep its trailing space, and "\n" marks the end of a
// paragraph.
const std::string_view instructions =
    "lirm manages CLI logins (accounts) and variables for this computer. Secret values never reach you: "
    "tokens are pasted by the user in the Lirm app, and `run` output has secrets masked as ***.\n"
    "Before any command that needs a login (vercel, gh, wrangler, aws and similar), call `folder_context` "
    "with the project folder, then execute the command with `run` in that folder. Do not ask the user "
    "which account to use when the folder has one. If it has none, find the account with `resolve`, ask "
    "once if it is not clear, and save it with `binding_set`.\n"
    "Check before you act: `doctor` finds every problem (logged-out accounts, missing tools, broken "
    "bindings) with the fix; `folder_context` tells you which account each tool gets in a folder, whether "
    "you (an AI) may use it there, and recent history; `folders_list` shows every bound folder; "
    "`logins_check` tests logins live; `audit_list` filters the log by folder, agent, caller or failures.\n"
    "Typical flow to set up a platform: platforms_list → platform_add (if missing) → platform_install (if "
    "not installed) → account_login_start (the user finishes the browser login in the Lirm app) → "
    "account_login_wait → account_update (name, alias) → binding_set (bind the account to a project "
    "folder). Use resolve to turn words like \"main cloudflare\" into refs, why to explain where a value "
    "comes from, and run to execute a command with the right account injected.\n"
    "Refs look like platform/account (cloudflare/main), optionally with a credential kind "
    "(cloudflare/main:read-only).";

namespace {

// Shared base of the scalar properties. Only a type and a description go in, so a default or a
// limit is visible to the client as words in the description and not as a schema rule.
JSONValue typed(std::string_view type, std::string description) {
    return JSONValue::object({{"type", type}, {"description", std::move(description)}});
}

JSONValue text(std::string description) {
    return typed("string", std::move(description));
}

// Sets no minimum or maximum. A text such as "default 300, max 1800" is advice to the caller: 5000
// still matches this schema, so a limit takes effect only where the argument is read.
JSONValue integer(std::string description) {
    return typed("integer", std::move(description));
}

JSONValue boolean(std::string description) {
    return typed("boolean", std::move(description));
}

// Describes an object with free keys whose values must be strings, by giving additionalProperties
// a schema instead of false. {"token": "VERCEL_TOKEN"} matches and {"token": 1} does not. Several
// descriptions give an empty string the meaning "remove this key", and that is a valid value here.
JSONValue stringMap(std::string description) {
    return JSONValue::object({{"type", "object"},
                              {"additionalProperties", JSONValue::object({{"type", "string"}})},
                              {"description", std::move(description)}});
}

// The stored texts of a model enumeration's cases in declared order, so the
// schema follows the model.
template <class Cases> std::vector<std::string> rawValues(const Cases& cases) {
    std::vector<std::string> out;
    for (const auto value : cases) {
        // emplace_back constructs the std::string in place, so toString may answer a string_view,
        // which push_back would not convert implicitly.
        out.emplace_back(toString(value));
    }
    return out;
}

// Leaves out a top-level "type" because two shapes are accepted through anyOf: ["git", "status"]
// or "git status". Whoever reads the argument has to handle both. The array form keeps word
// borders, so ["echo", "a b"] stays two words without any quoting.
JSONValue commandProp() {
    return JSONValue::object({
        {"description", "Command as an argv array (preferred) or a single string."},
        {"anyOf", JSONValue::array({JSONValue::object({{"type", "array"},
                                                       {"items", JSONValue::object({{"type", "string"}})}}),
                                    JSONValue::object({{"type", "string"}})})},
    });
}

// Schema for the per-key choices of env_import. Only key and action are required, since whether
// account, kind, varset or secret matters depends on the action, and this schema does not express
// that link. Unlike the top level made by schema(), an entry does not forbid additional
// properties.
JSONValue importItemsProp() {
    // A bare type without a description, for fields whose meaning the description of the whole
    // list has to carry.
    auto only = [](std::string_view type) { return JSONValue::object({{"type", type}}); };
    // The four actions are written by hand here and again in the description below, so a new
    // action has to be added in both places.
    JSONValue action = JSONValue::object(
        {{"type", "string"}, {"enum", JSONValue::array({"credential", "varset", "field", "skip"})}});
    JSONValue entry = JSONValue::object({
        {"type", "object"},
        {"required", JSONValue::array({"key", "action"})},
        {"properties", JSONValue::object({{"key", only("string")},
                                          {"action", action},
                                          {"account", only("string")},
                                          {"kind", only("string")},
                                          {"varset", only("string")},
                                          {"secret", only("boolean")}})},
    });
    return JSONValue::object(
        {{"type", "array"},
         {"description", "Optional per-key plan. action: credential | varset | field | skip."},
         {"items", std::move(entry)}});
}

// Collects definitions in the order add is called, which becomes the order of tools() and of the
// JSON list. It does not look for duplicates: with two tools of one name the list would show both,
// while tool() would find just the first.
struct Builder {
    std::vector<MCPToolDef> tools;

    // The defaults make a tool without arguments: no properties and nothing required, as for
    // status. Names in required are not compared with the keys of properties, so a misspelled one
    // would demand an argument that schema() at the same time forbids through
    // additionalProperties.
    void add(std::string name, std::string title, bool mutates, std::string description,
             JSONValue::Object properties = {}, std::vector<std::string> required = {}) {
        // The order differs from the parameters of add: the description comes before the schema,
        // and the flag goes last. The two neighbouring texts, title and description, would swap
        // without a compile error.
        tools.push_back(MCPToolDef{std::move(name), std::move(title), std::move(description),
                                   schema(std::move(properties), std::move(required)), mutates});
    }
};

// Names for the bare bool passed to add, so that a table row reads without looking up the
// parameter. The flag is separate from approval, which is mentioned in the descriptions:
// account_verify is mutating yet its text asks for none.
constexpr bool mutating = true;
// Unqualified, this is the bool for a tool that changes nothing. Credential::readOnly, used in
// token_request, is the text of a credential kind, so the two must not be mixed up.
constexpr bool readOnly = false;

// Runs once, from the static in tools(). The descriptions are what the calling model reads to
// choose a tool and fill in its arguments, so a change of wording there can change behaviour just
// as a change of schema can.
std::vector<MCPToolDef> buildTools() {
    // Computed once and given to both platform_add and platform_update, so adding and updating a
    // platform offer the same methods. enumProp takes its list by value, so the first use leaves
    // this one intact for the second.
    const std::vector<std::string> isolation = rawValues(allIsolationMethods);
    Builder b;
    b.add("status", "Status", readOnly,
          "Overview: platforms, accounts (on/off, verified), var sets, shims state and pending approvals. "
          "Call this first to see what is set up.");
    b.add("platforms_list", "List platforms", readOnly,
          "Lists platforms the user added (with install state and account counts) and the built-in "
          "catalog you can add from (vercel, neon, cloudflare, github, supabase, railway, fly, aws, "
          "claude, codex).");
    b.add("platform_get", "Get platform", readOnly,
          "Full manifest of one platform: binaries, install/login/check commands, env mapping, isolation "
          "method, risky patterns, and whether the CLI is installed.",
          {{"platform", text("Platform slug or name, e.g. vercel.")}}, {"platform"});
    // Only name is required, which lets a call such as {"name": "my-tool"} match. By the
    // description, the login command of an unknown name then becomes `my-tool login` and its check
    // `my-tool whoami`.
    b.add("platform_add", "Add platform", mutating,
          "Adds a platform by name. Known names are prefilled from the built-in catalog; unknown names get "
          "defaults (login = `<binary> login`, check = `<binary> whoami`). Optional fields override the "
          "defaults. Returns the manifest and install state.",
          {{"name", text("Platform name, e.g. Vercel or my-tool.")},
           {"binary", text("CLI binary name, if it differs from the name.")},
           {"install", text("Install command.")},
           {"login", text("Login command.")},
           {"check", text("Command that prints who is logged in.")},
           {"isolation", enumProp(isolation, "How each account's config folder is passed to the CLI.")},
           {"isolation_env", text("For isolation=env: the tool's config-dir env var.")},
           {"isolation_flag", text("For isolation=flag: the flag that takes the config dir.")},
           {"token_env", text("Env var for a pasted token, e.g. MYTOOL_TOKEN.")}},
          {"name"});
    b.add("platform_update", "Update platform", mutating,
          "Changes fields of a platform manifest (any of: display_name, binaries, install, login, check, "
          "env, isolation, isolation_env, isolation_flag, risky, env_files, identity_patterns).",
          {{"platform", text("Platform slug.")},
           {"display_name", text("Display name.")},
           {"binaries", stringArray("CLI binary names.")},
           {"install", text("Install command.")},
           {"login", text("Login command.")},
           {"check", text("Check (whoami) command.")},
           {"env", stringMap("Role → env var, e.g. {\"token\": \"VERCEL_TOKEN\"}.")},
           {"isolation", enumProp(isolation, "Isolation method.")},
           {"isolation_env", text("Config-dir env var for isolation=env.")},
           {"isolation_flag", text("Flag for isolation=flag.")},
           {"risky", stringArray("Risky sub-commands that need approval.")},
           {"env_files", stringArray("Extra env file names this tool uses.")},
           {"identity_patterns",
            stringArray("Regexes with one capture group that find the identity in the check output.")}},
          {"platform"});
    // The job id in the answer is the job_id that account_login_wait requires. Despite its name,
    // that tool waits for install jobs too, so platform_install and tool_install need no waiting
    // tool of their own.
    b.add("platform_install", "Install platform CLI", mutating,
          "Runs the platform's install command in a terminal tab inside the Lirm app. Needs the user's "
          "approval. Returns a job id; wait for it with account_login_wait (works for any job).",
          {{"platform", text("Platform slug.")}}, {"platform"});
    b.add("accounts_list", "List accounts", readOnly,
          "Lists accounts (optionally for one platform): ref, alias, identity, on/off, default, verified "
          "state, credentials (kinds only, never values) and policy.",
          {{"platform", text("Only this platform.")}});
    b.add("account_login_start", "Start login", mutating,
          "Creates a new isolated account folder and opens the platform's login command in a terminal tab "
          "in the Lirm app. The user finishes the login (browser or prompts) there. Returns a job id; then "
          "call account_login_wait. When the login exits, lirm runs the check command, reads the identity "
          "and saves the account.",
          {{"platform", text("Platform slug.")},
           {"name", text("Account name. Default: taken from the identity (email/user).")},
           {"alias", text("Short shim alias, e.g. vc2.")}},
          {"platform"});
    b.add("account_login_wait", "Wait for job", readOnly,
          "Waits for a login or install job to finish (or until timeout). Returns state (running, "
          "succeeded, failed, cancelled), the saved account ref and identity, and the masked output tail.",
          {{"job_id", text("Job id from account_login_start or platform_install.")},
           {"timeout_seconds", integer("Max seconds to wait (default 300, max 1800).")}},
          {"job_id"});
    b.add("account_verify", "Verify account", mutating,
          "Runs the platform's check command in the account's isolation and updates its identity and "
          "verified state. Output is masked.",
          {{"account", accountProp()}}, {"account"});
    // Everything but account is optional, so an absent field and an empty one mean different
    // things. Leaving out alias keeps it while "" clears it, and an empty ai_folders list lifts
    // the folder limit rather than being ignored. A reader of these arguments must keep the two
    // cases apart.
    b.add(
        "account_update", "Update account", mutating,
        "Changes any setting of an account: name, alias, nicknames, on/off, default, policy, or its login "
        "folder (config_dir). Shims and aliases update automatically. The current login folder is "
        "config_dir in accounts_list.",
        {{"account", accountProp()},
         {"name", text("New name.")},
         {"alias", text("Shim alias (empty string clears it).")},
         {"nicknames", stringArray("Extra words that resolve to this account.")},
         {"enabled", boolean("Turn the account on or off.")},
         {"default", boolean("Make it the platform default.")},
         {"approve", enumProp(rawValues(allApproveModes), "When AI runs need approval.")},
         {"ai", enumProp(rawValues(allAIAccesses), "What an AI agent may use.")},
         {"prod", boolean("Production account (your password for approvals).")},
         {"risky", stringArray("Extra risky command patterns (replaces the list).")},
         {"ai_folders", stringArray("AI agents may use this account only in these folders (and subfolders). "
                                    "Empty list: any folder. Widening needs the user's approval.")},
         {"config_dir", text("Login folder the account uses (e.g. ~/.claude2), or \"default\" for Lirm's own "
                             "folder. Must exist. Needs the user's approval; the login is checked again "
                             "after.")}},
        {"account"});
    b.add("account_remove", "Remove account", mutating,
          "Removes an account, its credentials (keyring) and its config folder. Needs approval. The "
          "response lists where it was used.",
          {{"account", accountProp()}}, {"account"});
    // Has no property for the token itself, on purpose of the contract: the value is typed in the
    // app and must not pass through the model. Adding one would contradict both this description
    // and the promise at the start of the instructions.
    b.add("token_request", "Ask user for a token", mutating,
          "Opens a sheet in the Lirm app where the user pastes a token for an account. You never see the "
          "value. Creates the account if `account` is `platform/new-name`. Returns when the user saves or "
          "cancels.",
          {{"account", text("Account ref; use platform/<new name> to create one.")},
           {"kind", enumProp({std::string(Credential::full), std::string(Credential::readOnly)},
                             "Credential kind (default full).")},
           {"role", text("Manifest env role (default token).")},
           {"message", text("Short note shown to the user, e.g. where to create the token.")}},
          {"account"});
    b.add("varsets_list", "List var sets", readOnly,
          "Lists var sets with their keys. Config values are shown; secret values never are.",
          {{"varset", text("Only this var set.")}});
    // value is missing from the required list because a secret must be sent without one, while the
    // other kinds take it. The schema cannot tell these cases apart as written, so the rule is
    // stated in the descriptions. With kind left out, the call means config.
    b.add("var_set", "Set var", mutating,
          "Sets a var in a var set (created if missing). kind=config/reference/template takes `value`. "
          "kind=secret opens an input sheet in the Lirm app for the user; never pass a secret value "
          "yourself.",
          {{"varset", text("Var set name, e.g. shop-r2.")},
           {"key", text("Env var name, e.g. R2_BUCKET.")},
           {"kind", enumProp(rawValues(allVarKinds), "Value type (default config).")},
           {"value", text("Plain value or ${...} expression. Not allowed for secrets.")},
           {"message", text("For secrets: note shown to the user.")}},
          {"varset", "key"});
    // Leaving out key widens the call from one variable to the whole set, so a missing key is a
    // valid request with a larger effect and not an incomplete one.
    b.add("var_delete", "Delete var", mutating,
          "Deletes a var from a var set, or the whole var set when `key` is omitted.",
          {{"varset", text("Var set name.")}, {"key", text("Var key. Omit to delete the whole set.")}},
          {"varset"});
    b.add("bindings_get", "Get bindings", readOnly,
          "Shows every layer that applies in a folder (global, each bound folder up the tree, terminal) and "
          "the resolved accounts and var keys.",
          {{"cwd", text("Folder path (absolute or ~). `folder` works too.")}}, {"cwd"});
    // Fields are merged one by one: a field that is absent keeps its stored setting, varsets
    // replaces the list, and an empty string inside accounts or vars removes that entry. The enum
    // of output follows allOutputModes, but its description names inject, file and leave by hand,
    // so a new mode needs that text changed as well.
    b.add("binding_set", "Set folder binding", mutating,
          "Saves the folder's binding inside Lirm (no file is written to the folder; names only): accounts "
          "per platform, var sets, plain vars, output mode. Fields you pass replace those keys; others are "
          "kept. Use folder=\"global\" for the global default.",
          {{"folder", text("Folder path, or \"global\".")},
           {"accounts", stringMap("Platform → account name (or name:read-only). Empty string removes.")},
           {"varsets", stringArray("Var set names (replaces the list).")},
           {"vars", stringMap("Plain config vars. Empty string removes.")},
           {"output", enumProp(rawValues(allOutputModes), "inject (default), file (write .env per command), "
                                                          "leave.")},
           {"inherit", boolean("Also use parent folders' bindings.")},
           {"from", text("Copy every setting from this folder (or \"global\") first; other fields then apply "
                         "on top.")}},
          {"folder"});
    b.add("why", "Explain a value", readOnly,
          "Explains where an env key (e.g. CLOUDFLARE_API_TOKEN, R2_BUCKET) or a platform's account comes "
          "from in a folder: every layer that sets it, winner first.",
          {{"key", text("Env var name or platform slug.")}, {"cwd", text("Folder path.")}}, {"key", "cwd"});
    b.add(
        "resolve", "Resolve words", readOnly,
        "Turns free text (\"main cloudflare bucket\", \"work github\") into matching accounts, var sets and "
        "platforms, best first.",
        {{"text", text("Words to match.")}}, {"text"});
    // cwd is required along with command because the folder decides which accounts and variables
    // are injected; account, accounts and varsets adjust that choice for one run.
    b.add("run", "Run a command", mutating,
          "Runs a command with the folder's accounts and vars injected (or the account/var sets you pass). "
          "Policy is checked first (risky commands may need user approval; AI runs use read-only tokens when "
          "the policy says so). Returns exit code and output with secrets masked. Not interactive: no stdin.",
          {{"command", commandProp()},
           {"cwd", text("Working folder.")},
           {"account", text("Force this account (ref or alias).")},
           {"accounts", stringArray("Force several accounts.")},
           {"varsets", stringArray("Add these var sets.")},
           {"timeout_seconds", integer("Kill after this many seconds (default 300).")}},
          {"command", "cwd"});
    b.add("env_scan", "Scan env files", readOnly,
          "Finds .env, .env.*, .dev.vars, .envrc files under a path and classifies each key (platform key / "
          "secret / config). Secret values are never returned, only short previews and fingerprints. Also "
          "reports duplicates and gitignore / git-history problems.",
          {{"path", text("Folder or file.")},
           {"check_git", boolean("Check .gitignore and git history (default true).")}},
          {"path"});
    b.add("env_import", "Import env file", mutating,
          "Imports one env file: secrets go to the keyring, the file is rewritten with lirm:// references "
          "(or lines removed), and the folder is bound in Lirm. Needs approval. Omit `plan` items to use the "
          "default plan from env_scan.",
          {{"path", text("The env file.")},
           {"rewrite", enumProp(rawValues(allRewriteModes), "references (default), remove, keep.")},
           {"bind_folder", boolean("Bind the folder in Lirm (default true).")},
           {"items", importItemsProp()}},
          {"path"});
    b.add("shims_status", "Shims status", readOnly,
          "Shows whether ~/.lirm/bin is installed and in PATH (via ~/.zshenv), and which shims and aliases "
          "exist.");
    b.add("shims_install", "Install shims", mutating,
          "Writes ~/.lirm/bin shims for platforms with accounts on, plus alias scripts, and adds a PATH line "
          "to each shell start file (~/.zshenv and ~/.zshrc for zsh, ~/.bashrc for bash; a read-only one is "
          "left alone). Needs approval. New terminals pick it up.");
    // Nothing is required, so an empty call is valid and filters nothing. The caller values come
    // from the model's own list, but the decision values are written out here and have to be kept
    // in step with the decisions that are logged.
    b.add("audit_list", "Activity log", readOnly,
          "Activity, newest first: time, caller (user, shim, ai, app), agent, action, command (masked), "
          "folder, accounts, decision and exit code. Filter to answer \"what ran here\", \"what did Claude "
          "Code do\", \"what failed today\".",
          {{"limit", integer("How many entries (default 50, max 500).")},
           {"account", text("Only entries for this account (ref or alias).")},
           {"folder", text("Only commands run in this folder or its subfolders.")},
           {"caller", enumProp(rawValues(allCallers), "Only this caller.")},
           {"agent", text("Only this AI agent (e.g. Claude Code, Codex).")},
           {"action", text("Action prefix, e.g. exec, run, account., binding.")},
           {"decision",
            enumProp({"allowed", "approved", "cancelled", "denied", "error", "ok"}, "Only this decision.")},
           {"failed_only", boolean("Only denied, errors and non-zero exits.")},
           {"since_hours", integer("Only the last N hours.")}});
    b.add("doctor", "Health check", readOnly,
          "Checks everything and returns problems with the exact fix for each: logged-out or unchecked "
          "accounts, tools with accounts but not installed, bindings that name missing accounts or var sets, "
          "folders that no longer exist, shims not installed. Pass cwd to also get folder_context for that "
          "folder. Call this first when something behaves wrong.",
          {{"cwd", text("Also report on this folder.")},
           {"refresh_installs", boolean("Re-detect installed CLIs first (slower).")}});
    b.add(
        "folder_context", "Folder context", readOnly,
        "Which account each tool gets in a folder and why (folder, global, default), the account's identity "
        "and login status, whether an AI may use it here (ai_allowed_here), variables (secret values "
        "hidden), hints (e.g. a same-named folder elsewhere is bound) and the last commands run there.",
        {{"cwd", text("Folder path. `folder` works too.")},
         {"history", integer("How many recent commands (default 10).")}},
        {"cwd"});
    b.add("folders_list", "List folders", readOnly,
          "Every folder with settings in Lirm, plus the global default: accounts per tool, var sets, var "
          "keys, whether the folder still exists.");
    b.add(
        "folder_forget", "Forget folder", mutating,
        "Removes a folder's settings from Lirm (for example a deleted or moved folder). Files in the folder "
        "are not touched.",
        {{"folder", text("Folder path.")}}, {"folder"});
    b.add("logins_check", "Check logins", mutating,
          "Runs each account's check command now and reports which logins work. Limit to one account or "
          "platform. Logged-out accounts come back with the fix.",
          {{"account", accountProp()}, {"platform", text("Only this platform.")}});
    b.add("tools_catalog", "Tool catalog", readOnly,
          "160+ CLIs the user can get (AI agents, cloud, hosting, databases, Kubernetes, languages…): "
          "installed version, newest version, update available, how it installs, whether it supports "
          "accounts and which accounts exist. Search before telling the user how to install a CLI.",
          {{"query", text("Search name, binary or summary.")},
           {"category", text("Only this category.")},
           {"installed_only", boolean("Only tools on this computer.")},
           {"updates_only", boolean("Only tools with an update.")},
           {"refresh", boolean("Re-read installed and newest versions first.")}});
    // The install methods of via are a hand-written list, so a further method has to be added here
    // before a client that honours the schema can ask for it.
    b.add("tool_install", "Install a tool", mutating,
          "Installs a catalog CLI with its official method (Homebrew, npm or the vendor's installer), always "
          "the newest release, in a Lirm terminal tab. Needs the user's approval. Returns a job id for "
          "account_login_wait. Tools with accounts are added as platforms, ready for account_login_start.",
          {{"tool", text("Tool id or binary from tools_catalog, e.g. neon, gcloud, codex.")},
           {"via", enumProp({"brew", "cask", "npm", "script", "release"}, "Force an install method.")}},
          {"tool"});
    // An absent tool means every outdated tool, so the argument is optional and leaving it out is
    // the broadest request.
    b.add("tool_update", "Update tools", mutating,
          "Updates one tool, or every tool with a newer release, using the same method it was installed "
          "with. Needs the user's approval.",
          {{"tool", text("Tool id. Omit to update every outdated tool.")}});
    b.add("account_relogin", "Log in again", mutating,
          "Opens the login for an existing account again, in its own folder, so a logged-out account works "
          "again without creating a new one. The user finishes it in the Lirm window; then call "
          "account_verify.",
          {{"account", accountProp()}}, {"account"});
    // The explicit move is needed: b.tools is a member of a local and not a local itself, so a
    // plain return would copy the whole table.
    return std::move(b.tools);
}

// Goes through tools(), which builds the table first if nobody has asked for it yet. The result is
// the bare array in table order, without an object around it.
JSONValue buildToolsJSON() {
    JSONValue::Array out;
    for (const MCPToolDef& definition : tools()) {
        out.push_back(definition.json());
    }
    return JSONValue(std::move(out));
}

} // namespace

// One shared text for the tools that name an existing account, so they describe the accepted forms
// alike. token_request uses its own wording because it can also create an account.
const JSONValue& accountProp() {
    static const JSONValue value = text("Account ref (platform/name), alias (e.g. vc2), or name.");
    return value;
}

// Function-local statics: built on first use, once, whichever thread comes first.
const std::vector<MCPToolDef>& tools() {
    // buildTools must not call tools() or toolsJSON(), directly or through a helper: entering this
    // initialisation again from the same thread is undefined behaviour. The table is const and
    // lives until the program ends, so references to its elements stay valid.
    static const std::vector<MCPToolDef> table = buildTools();
    return table;
}

// Walks the table from the front and compares the name exactly, case included: "run" is found,
// "Run" is not. The caller gets its own copy of the definition, schema included, and an unknown
// name gives an empty optional rather than an exception.
std::optional<MCPToolDef> tool(std::string_view name) {
    for (const MCPToolDef& definition : tools()) {
        if (definition.name == name) {
            return definition;
        }
    }
    return std::nullopt;
}

const JSONValue& toolsJSON() {
    // Rendered a single time from the table, so later calls cost nothing but the return of a
    // reference. Callers share this one value and must copy it to change it.
    static const JSONValue list = buildToolsJSON();
    return list;
}

// Makes the envelope MCP expects from a tool call: a content list, here with one text item, and
// the isError flag. A tool's failure travels inside a normal result this way, so the model can
// read the text and react.
JSONValue result(std::string text, bool isError, const std::optional<JSONValue>& structured) {
    JSONValue::Object envelope{
        {"content", JSONValue::array({JSONValue::object({{"type", "text"}, {"text", std::move(text)}})})},
        {"isError", isError},
    };
    // MCP allows only an object as structuredContent, so other kinds are left out and reach the
    // client as text alone. {"ok": true} appears in both places, while a list such as [1, 2]
    // appears just in the text.
    if (structured && structured->kind() == JSONValue::Kind::object) {
        envelope.emplace("structuredContent", *structured);
    }
    return JSONValue(std::move(envelope));
}

// Sends one value twice, as encoded text for clients that read content and as the structured copy.
// The encoding comes first so that a value that cannot be written is noticed here, while an error
// answer can still be made.
JSONValue valueResult(const JSONValue& value) {
    std::string text;
    try {
        text = JSONCoding::encodeString(value.toJSON(), true);
    } catch (const JSONError&) {
        // The structured copy would fail the same way on the way out.
        return result(std::string(unencodableResult), true, std::nullopt);
    }
    return result(std::move(text), false, value);
}

// Accepts an empty list and repeated entries, as no minimum length or uniqueness is set. Tools
// that replace a stored list rely on the empty one to clear it.
JSONValue stringArray(std::string description) {
    return JSONValue::object({{"type", "array"},
                              {"items", JSONValue::object({{"type", "string"}})},
                              {"description", std::move(description)}});
}

// The range constructor turns each string into a JSON string and keeps the given order. An empty
// list would produce an enum that no value can match, so callers need to pass at least one.
JSONValue enumProp(std::vector<std::string> values, std::string description) {
    JSONValue::Array list(values.begin(), values.end());
    return JSONValue::object(
        {{"type", "string"}, {"enum", JSONValue(std::move(list))}, {"description", std::move(description)}});
}

// Wraps the properties of one tool as its top-level argument object. additionalProperties is
// false, so an argument missing from properties is invalid to a client that checks, and a new
// argument has to be declared in the table. required is written even when empty, which means that
// all arguments may be left out.
JSONValue schema(JSONValue::Object properties, std::vector<std::string> required) {
    JSONValue::Array names(required.begin(), required.end());
    return JSONValue::object({{"type", "object"},
                              {"properties", JSONValue(std::move(properties))},
                              {"required", JSONValue(std::move(names))},
                              {"additionalProperties", false}});
}

} // namespace lirm::MCPCatalog
