/*
 * Registers the helper as an MCP server in the configuration of coding agents, places a skill file
 * beside it, and undoes both. Connecting and disconnecting go through an agent's folders in order
 * and handle the registration before the skill file in each; a failure stops the walk and leaves
 * the finished steps in place. Claude Code and Codex are changed by running their own programs,
 * the others by editing JSON text, and an existing configuration file is copied before either.
 * Reads that only judge a state take unreadable files as empty, while reads ahead of a change
 * throw. The test that decides whether a registration is present also checks each new one.
 */
#include "LirmCore/Agents/AgentConnector.hpp"

#include "LirmCore/Agents/AgentEnvironment.hpp"
#include "LirmCore/Agents/JSONText.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/TOML/TOMLWriter.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace lirm {

namespace fs = std::filesystem;
using Agent = AgentConnector::Agent;
using Failure = AgentConnector::Failure;

namespace {

// Seconds for one run, not for a whole operation: replacing an entry in Claude Code takes two runs
// in each folder.
constexpr double cliTimeout = 30;
// Counted in code points, not bytes, so the cut cannot split a character.
constexpr std::size_t failureTail = 300;
// Claude Code keeps its history in its settings file, which grows past 100 MB.
constexpr std::size_t agentFileLimit = std::size_t(1) << 30;

// state() compares the skill file on disk with exactly this text, so changing one word here turns
// connected agents to off until connect runs again. The comment line must stay equal to
// AgentConnector::mark: connect and disconnect know their own files by it, and without it they
// would treat them as the user's.
const char* const skillLines[] = {
    "---",
    "name: lirm",
    "description: Picks the right login for the current folder. Use before any command that needs an "
    "account or a token (vercel, gh, wrangler, aws, supabase, neon, railway, fly, stripe, npm publish and "
    "similar), for deploys, and for anything about accounts, logins, API tokens or .env secrets. Do not ask "
    "the user which account to use.",
    "---",
    "<!-- Lirm writes this file. Your changes are lost. -->",
    "",
    "# Lirm",
    "",
    "Lirm is a desktop app. It keeps a separate login for each account and links each folder to the right "
    "ones.",
    "You reach it through the `lirm` MCP tools.",
    "",
    "## Before a command that needs a login",
    "1. Call `folder_context` with the project folder as `cwd`. It shows the account for each tool there.",
    "2. Run the command with `run` and the same `cwd`. Lirm adds the account and the variables.",
    "   Plain commands in your shell can use a different account, so prefer `run`.",
    "3. Say which account you used in your answer.",
    "",
    "Do not ask the user which account to use when the folder has one. Do not log in, log out or switch "
    "accounts yourself.",
    "",
    "## When the folder has no account for the tool",
    "1. Call `resolve` with the user's words, or `accounts_list`.",
    "2. If one account is clearly right, use it. If not, ask the user once.",
    "3. Save the choice with `binding_set`, so nobody has to answer again.",
    "",
    "## Rules",
    "- Never ask for a token or a password in chat. Use `token_request` or `var_set` with kind=secret.",
    "- `run` shows secrets as `***`. Do not try to read them.",
    "- If `ai_allowed_here` is false, stop and tell the user.",
    "- If a login is broken, call `doctor` and follow its fix.",
    "- If the MCP tools are missing, use `lirm status` and `lirm run -- <command>`. Lirm must be open.",
};

std::string tilde(const fs::path& path) {
    return LirmPaths::tilde(path.string());
}

// What is at the path, for a file the connector is about to change or judge: none when
// nothing is there; a file that is there but cannot be read, or is not UTF-8, fails rather
// than passing for an empty one (an edit would then replace the user's file).
std::optional<std::string> readExisting(const fs::path& file) {
    std::optional<std::string> text = SecureFS::readText(file, agentFileLimit);
    if (!text) {
        // Taken at once, because building the message below could overwrite errno.
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        throw Failure(tilde(file) + " cannot be read: " + std::strerror(error) + ".");
    }
    if (!Unicode::isValidUTF8(*text)) {
        throw Failure(tilde(file) + " is not UTF-8 text.");
    }
    return text;
}

// For the states, which never fail: anything unreadable counts as empty.
std::string readLeniently(const fs::path& file) {
    std::optional<std::string> text = SecureFS::readText(file, agentFileLimit);
    if (!text || !Unicode::isValidUTF8(*text)) {
        return {};
    }
    return *text;
}

// The link itself is examined, not its target, so a dangling link counts as present. A path that
// cannot be examined, for instance for lack of permission, also counts, since its type is then not
// not_found.
bool existsAsEntry(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// Two steps from the root of the JSON file to the entry, such as mcpServers then lirm. entry()
// reads exactly these two, so a deeper path would need a change there.
std::vector<std::string> keyPath(Agent agent) {
    return {agent == Agent::opencode ? "mcp" : "mcpServers", std::string(AgentConnector::serverName)};
}

// The two shapes differ: for a helper /x/lirm, opencode gets one command list ["/x/lirm", "mcp"],
// the others a command string "/x/lirm" and the args ["mcp"]. hasServer() tests for the same
// shapes, so a change here must be made there too, or addServer() rejects its own result.
std::string compactEntry(Agent agent, const std::string& helper) {
    Json entry;
    if (agent == Agent::opencode) {
        entry = Json{{"type", "local"}, {"command", Json::array({helper, "mcp"})}, {"enabled", true}};
    } else {
        entry = Json{{"command", helper}, {"args", Json::array({"mcp"})}};
    }
    return JSONCoding::encodeString(entry);
}

std::string trimmedSpaceAndTab(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = line.find_last_not_of(" \t");
    return std::string(line.substr(first, last - first + 1));
}

// Splits at LF, CRLF and a lone CR, and drops empty lines: "a\r\n\r\nb" gives "a" and "b". A line
// holding only spaces is kept.
std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            if (!current.empty()) {
                lines.push_back(std::move(current));
            }
            // A moved-from string has no defined content, so it is emptied before the next line is
            // gathered.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    return lines;
}

// The last characters (code points) of the output trimmed of white space.
std::string outputTail(std::string_view output) {
    // Trimmed before the cut so that trailing line breaks do not use up the limit, and again after
    // it because the cut can land on white space.
    const std::u32string points = Unicode::codePoints(Unicode::trimmedWhitespace(output));
    // The sizes are unsigned: without the comparison, 120 points minus 300 would wrap to a huge
    // offset. With 1000 points the tail starts at 700.
    const std::size_t from = points.size() > failureTail ? points.size() - failureTail : 0;
    return Unicode::trimmedWhitespace(Unicode::fromCodePoints(std::u32string_view(points).substr(from)));
}

fs::path resolvedLinks(fs::path file) {
    // A settings file kept in a dotfiles repository is linked into place: the change belongs
    // to the target, and the link must stay. A relative link names its target from the real
    // folder that holds it, as the kernel reads it: when that folder is itself reached
    // through a link (~/.cursor -> dotfiles/cursor), a ".." leaves the real folder, not the
    // link's.
    bool followed = false;
    // The limit ends the walk when links point at each other in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code failed;
        if (!fs::is_symlink(file, failed)) {
            break;
        }
        fs::path target = fs::read_symlink(file, failed);
        // A link that cannot be read ends the walk at the last path reached.
        if (failed) {
            break;
        }
        if (target.is_relative()) {
            // With ~/.cursor linked to ~/dotfiles/cursor and mcp.json in it linked to
            // ../shared/mcp.json, the folder becomes ~/dotfiles/cursor and the target
            // ~/dotfiles/cursor/../shared/mcp.json. The last step below turns that into
            // ~/dotfiles/shared/mcp.json.
            fs::path folder = fs::weakly_canonical(file.parent_path(), failed);
            target = (failed ? file.parent_path() : folder) / target;
        }
        file = target;
        followed = true;
    }
    if (followed) {
        // Its folder as the kernel reaches it, links and ".." in the target included.
        std::error_code failed;
        // Only the folder is resolved and the name is put back unchanged; the weak form also
        // accepts folders that do not exist yet.
        fs::path folder = fs::weakly_canonical(file.parent_path(), failed);
        if (!failed) {
            return folder / file.filename();
        }
    }
    // Here "." and ".." are folded as text only, without asking the file system; a linked parent
    // folder stays in the path.
    return file.lexically_normal();
}

// The file's own permission bits, or the given mode when there is no file.
mode_t existingMode(const fs::path& file, mode_t fallback) {
    struct stat info {};
    // stat follows links, so the mode is that of the target.
    if (::stat(file.c_str(), &info) != 0) {
        return fallback;
    }
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits: 0100644
    // becomes 0644.
    return info.st_mode & 07777;
}

} // namespace

// Built at the first call and kept for the life of the process, so the reference stays valid.
// Every line gets a line break, the last one too.
const std::string& AgentConnector::skill() {
    static const std::string text = [] {
        std::string out;
        for (const char* line : skillLines) {
            out += line;
            out += '\n';
        }
        return out;
    }();
    return text;
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name;
// the last return only serves values outside the enumeration.
std::string_view AgentConnector::name(Agent agent) {
    switch (agent) {
    case Agent::claude:
        return "Claude Code";
    case Agent::codex:
        return "Codex";
    case Agent::cursor:
        return "Cursor";
    case Agent::antigravity:
        return "Antigravity";
    case Agent::gemini:
        return "Gemini CLI";
    case Agent::opencode:
        return "opencode";
    }
    return "Claude Code";
}

// For most agents the stored text is also the name of the executable, and runCLI() looks its
// program up under that same text.
std::vector<std::string> AgentConnector::executables(Agent agent) {
    switch (agent) {
    case Agent::cursor:
        return {"cursor", "cursor-agent"};
    case Agent::antigravity:
        return {"antigravity", "agy"};
    default:
        return {std::string(toString(agent))};
    }
}

AgentConnector::AgentConnector(Folder home, std::string helper, Folder backups,
                               std::map<std::string, std::string> binaries,
                               std::map<Agent, std::vector<Folder>> accountFolders,
                               std::map<std::string, std::string> environment,
                               std::optional<std::vector<Folder>> applications)
    : home(std::move(home)), helper(std::move(helper)), backups(std::move(backups)),
      binaries(std::move(binaries)), accountFolders(std::move(accountFolders)),
      environment(std::move(environment)) {
    // The plain name means the parameter here, hence this-> for the field. home must also be read
    // through this->, since the parameter of that name was already moved from. A list that is
    // given but empty stays empty, and no bundle is then found.
    this->applications = applications
                             ? std::move(*applications)
                             : std::vector<Folder>{Folder("/Applications"), this->home / "Applications"};
}

// One known executable is enough. Cursor and Antigravity also count by their application bundle,
// which suffices because their settings are edited directly and no program has to be run.
bool AgentConnector::isInstalled(Agent agent) const {
    for (const std::string& binary : executables(agent)) {
        if (binaries.contains(binary)) {
            return true;
        }
    }
    auto bundleIn = [this](std::string_view bundle) {
        for (const Folder& folder : applications) {
            if (existsAsEntry(folder / bundle)) {
                return true;
            }
        }
        return false;
    };
    std::error_code ignored;
    switch (agent) {
    case Agent::antigravity:
        // This folder alone counts as an installation; an error while looking at it counts as no.
        return bundleIn("Antigravity.app") || fs::is_directory(home / ".gemini/antigravity-cli", ignored);
    case Agent::cursor:
        return bundleIn("Cursor.app");
    default:
        // The rest count only by an executable. For Claude Code and Codex that is also what
        // runCLI() needs later.
        return false;
    }
}

AgentConnector::Folder AgentConnector::defaultFolder(Agent agent) const {
    switch (agent) {
    case Agent::claude:
        return home / ".claude";
    case Agent::codex:
        return home / ".codex";
    case Agent::cursor:
        return home / ".cursor";
    case Agent::antigravity:
        // Lies inside Gemini CLI's folder, but one level deeper, so the configuration and skill
        // files of the two agents stay apart.
        return home / ".gemini/config";
    case Agent::gemini:
        return home / ".gemini";
    case Agent::opencode:
        return home / ".config/opencode";
    }
    return home;
}

// The list is never empty, as the default folder is always in it. Duplicates are not removed: a
// folder listed twice is visited twice.
std::vector<AgentConnector::Folder> AgentConnector::folders(Agent agent) const {
    std::vector<Folder> out{defaultFolder(agent)};
    if (auto found = accountFolders.find(agent); found != accountFolders.end()) {
        out.insert(out.end(), found->second.begin(), found->second.end());
    }
    return out;
}

AgentConnector::Folder AgentConnector::configFile(Agent agent, const Folder& folder) const {
    switch (agent) {
    case Agent::claude:
        // The default folder is the exception: the file for ~/.claude lies beside it as
        // ~/.claude.json, while an account folder /x/work holds its own /x/work/.claude.json. Both
        // sides are normalized so that a path with "." or ".." in it still compares equal.
        return folder.lexically_normal() == defaultFolder(agent).lexically_normal() ? home / ".claude.json"
                                                                                    : folder / ".claude.json";
    case Agent::codex:
        return folder / "config.toml";
    case Agent::cursor:
        return folder / "mcp.json";
    case Agent::antigravity:
        return folder / "mcp_config.json";
    case Agent::gemini:
        return folder / "settings.json";
    case Agent::opencode:
        // The .jsonc file wins when both exist. With neither, the .json name is returned and is
        // the file that an edit creates.
        return existsAsEntry(folder / "opencode.jsonc") ? folder / "opencode.jsonc"
                                                        : folder / "opencode.json";
    }
    return folder;
}

AgentConnector::Folder AgentConnector::skillFile(const Folder& folder) {
    return folder / "skills/lirm/SKILL.md";
}

// Gives nothing when the file, either key or an object at either level is missing, and when the
// text makes the parser throw. The caller cannot tell these cases apart, which suits state() but
// is why disconnect() first reads the file strictly.
std::optional<JSONValue::Object> AgentConnector::entry(Agent agent, const Folder& folder) const {
    try {
        const JSONValue::Object root = JSONText::object(readLeniently(configFile(agent, folder)));
        const std::vector<std::string> path = keyPath(agent);
        auto outer = root.find(path[0]);
        if (outer == root.end()) {
            return std::nullopt;
        }
        std::optional<JSONValue::Object> servers = outer->second.objectValue();
        if (!servers) {
            return std::nullopt;
        }
        auto inner = servers->find(path[1]);
        if (inner == servers->end()) {
            return std::nullopt;
        }
        return inner->second.objectValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Scans lines instead of parsing TOML. No value means there is no such table; an empty list means
// the header is there with nothing below it, and disconnect() still removes that one.
std::optional<std::vector<std::string>> AgentConnector::codexTable(const Folder& folder) const {
    const std::vector<std::string> lines = nonEmptyLines(readLeniently(folder / "config.toml"));
    std::optional<std::vector<std::string>> table;
    for (const std::string& line : lines) {
        const std::string trimmed = trimmedSpaceAndTab(line);
        if (!table) {
            // Matching the start lets a comment follow the header. The closing bracket is part of
            // the match, so [mcp_servers.lirm.env] is not taken for the table itself.
            if (trimmed.starts_with("[mcp_servers.lirm]") || trimmed.starts_with("[mcp_servers.\"lirm\"]")) {
                table.emplace();
            }
            continue;
        }
        // The next header ends the table, a subtable such as [mcp_servers.lirm.env] included, so a
        // command key further down is not mistaken for this one.
        if (trimmed.starts_with("[")) {
            break;
        }
        table->push_back(line);
    }
    return table;
}

bool AgentConnector::hasServer(Agent agent, const Folder& folder) const {
    if (agent == Agent::codex) {
        const std::optional<std::vector<std::string>> table = codexTable(folder);
        if (!table) {
            return false;
        }
        // The path may stand in a basic or a literal TOML string. The quotes belong to the search,
        // so /x/lirm is not found inside '/x/lirm2'.
        const std::string basic = TOML::quote(helper);
        const std::string literal = "'" + helper + "'";
        for (const std::string& line : *table) {
            if (line.starts_with("command") &&
                (line.find(basic) != std::string::npos || line.find(literal) != std::string::npos)) {
                return true;
            }
        }
        return false;
    }
    const std::optional<JSONValue::Object> found = entry(agent, folder);
    if (!found) {
        return false;
    }
    auto member = [&found](std::string_view key) -> std::optional<JSONValue> {
        auto it = found->find(key);
        return it == found->end() ? std::nullopt : std::optional<JSONValue>(it->second);
    };
    // Length, order and type must all match: ["mcp"] passes, while ["mcp", "extra"], ["other"] and
    // the plain string "mcp" do not.
    auto isList = [](const std::optional<JSONValue>& value, const std::vector<std::string>& words) {
        if (!value) {
            return false;
        }
        const std::optional<JSONValue::Array> items = value->arrayValue();
        if (!items || items->size() != words.size()) {
            return false;
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            if ((*items)[i].kind() != JSONValue::Kind::string || (*items)[i].stringValue() != words[i]) {
                return false;
            }
        }
        return true;
    };
    const std::optional<JSONValue> command = member("command");
    if (agent == Agent::opencode) {
        if (!isList(command, {helper, "mcp"})) {
            return false;
        }
        const std::optional<JSONValue> enabled = member("enabled");
        // Only an explicit false counts as switched off; a missing or non-boolean value counts as
        // enabled. A disabled entry thus reads as no registration, and connect writes it anew with
        // enabled set to true.
        return !(enabled && enabled->kind() == JSONValue::Kind::boolean && enabled->boolValue() == false);
    }
    // The helper path must be equal as text. After the application has moved, the old entry no
    // longer matches, the state becomes off, and connect registers the new path.
    return command && command->kind() == JSONValue::Kind::string && command->stringValue() == helper &&
           isList(member("args"), {"mcp"});
}

// An agent that is not installed is missing even if an earlier registration is still in its files.
AgentConnector::State AgentConnector::state(Agent agent) const {
    if (!isInstalled(agent)) {
        return State::missing;
    }
    for (const Folder& folder : folders(agent)) {
        // An unreadable skill file reads as empty text, which never equals the skill, so it leads
        // to off and not to an error.
        if (!hasServer(agent, folder) || readLeniently(skillFile(folder)) != skill()) {
            return State::off;
        }
    }
    return State::on;
}

void AgentConnector::connect(Agent agent) const {
    // macOS can run a freshly downloaded application from a temporary path with this part in it. A
    // registration of that path would stop working once the path is gone.
    if (helper.find("/AppTranslocation/") != std::string::npos) {
        throw Failure("Move Lirm to the Applications folder first.");
    }
    for (const Folder& folder : folders(agent)) {
        // A folder with a matching entry is left alone, without a CLI run or a backup, so
        // connecting again only fills in what is missing.
        if (!hasServer(agent, folder)) {
            addServer(agent, folder);
        }
        const Folder file = skillFile(folder);
        const std::optional<std::string> current = readExisting(file);
        if (current && *current == skill()) {
            continue;
        }
        // An empty file has no mark either and counts as the user's. The registration of this
        // folder is already made at this point and stays when the failure is thrown.
        if (current && current->find(mark) == std::string::npos) {
            throw Failure(tilde(file) + " is not from Lirm. Rename that skill, then connect again.");
        }
        // A file of ours that is there already keeps the mode it has.
        const Folder target = resolvedLinks(file);
        // The folder of the link's target is made, not that of the link, because the text is
        // written to the target.
        SecureFS::createIfMissing(target.parent_path());
        SecureFS::write(skill(), target, current ? existingMode(target, 0644) : 0644);
    }
}

void AgentConnector::addServer(Agent agent, const Folder& folder) const {
    switch (agent) {
    case Agent::codex:
        backUp(folder / "config.toml", agent);
        runCLI(agent, {"mcp", "add", std::string(serverName), "--", helper, "mcp"}, folder);
        break;
    case Agent::claude:
        // Copied before the removal below, so that the backup still holds the entry being
        // replaced.
        backUp(configFile(agent, folder), agent);
        // connect() only gets here when hasServer() said no, so an entry found now is an outdated
        // one, for example with an old helper path. It is taken out to free the name; if the add
        // then fails, the folder is left without an entry.
        if (entry(agent, folder)) {
            runCLI(agent, {"mcp", "remove", "--scope", "user", std::string(serverName)}, folder);
        }
        // The "--" ends the CLI's own options: what follows is the command to register, the helper
        // and its argument.
        runCLI(agent, {"mcp", "add", "--scope", "user", std::string(serverName), "--", helper, "mcp"},
               folder);
        break;
    default: {
        const std::vector<std::string> path = keyPath(agent);
        const std::string value = compactEntry(agent, helper);
        // The lambda holds references to locals, which is enough because edit() calls it before it
        // returns.
        edit(agent, folder,
             [&path, &value](const std::string& text) { return JSONText::set(path, value, text); });
    }
    }
    // Success of the CLI or the edit is not taken as proof. The file is read again, which catches
    // a program that exits normally but wrote somewhere else.
    if (!hasServer(agent, folder)) {
        throw Failure(std::string(name(agent)) + " did not save the Lirm entry in " +
                      tilde(configFile(agent, folder)) + ".");
    }
}

void AgentConnector::disconnect(Agent agent) const {
    for (const Folder& folder : folders(agent)) {
        const Folder config = agent == Agent::codex ? folder / "config.toml" : configFile(agent, folder);
        // An entry hidden in a file that cannot be read would stay behind unseen.
        const std::optional<std::string> text = readExisting(config);
        switch (agent) {
        case Agent::codex:
            // Asks whether there is a table at all, not hasServer(), so a registration with
            // another helper path is taken out too. The JSON cases use entry() for the same
            // reason. Without an entry nothing runs, so a missing CLI matters only when there is
            // something to remove.
            if (codexTable(folder)) {
                backUp(config, agent);
                runCLI(agent, {"mcp", "remove", std::string(serverName)}, folder);
            }
            break;
        case Agent::claude:
            if (entry(agent, folder)) {
                backUp(config, agent);
                runCLI(agent, {"mcp", "remove", "--scope", "user", std::string(serverName)}, folder);
            }
            break;
        default:
            if (text && entry(agent, folder)) {
                const std::vector<std::string> path = keyPath(agent);
                edit(agent, folder, [&path](const std::string& old) { return JSONText::remove(path, old); });
            }
        }
        const Folder file = skillFile(folder);
        const std::optional<std::string> skillText = readExisting(file);
        // A skill file without the mark is the user's and stays, with no error.
        if (skillText && skillText->find(mark) != std::string::npos) {
            // The whole skills/lirm folder goes, with anything else put into it. Links are removed
            // as links: a target outside the folder remains.
            fs::remove_all(file.parent_path());
        }
    }
}

void AgentConnector::runCLI(Agent agent, const std::vector<std::string>& arguments,
                            const Folder& folder) const {
    auto executable = binaries.find(std::string(toString(agent)));
    if (executable == binaries.end()) {
        throw Failure("Cannot find " + std::string(name(agent)) + ".");
    }
    // The folder may be handed to the CLI as its configuration folder below, so it has to exist
    // first.
    SecureFS::createIfMissing(folder);
    std::map<std::string, std::string> variables = AgentEnvironment::scrubbed(environment, {});
    variables["HOME"] = home.string();
    // Should the executable be one of the helper's shims, this makes it start the real program
    // instead of going through the application.
    variables["LIRM_BYPASS"] = "1";
    variables.erase("CLAUDECODE");
    // Inherited values would send the change to some other folder. With both erased, the default
    // folder is found by the CLI itself below HOME.
    variables.erase("CLAUDE_CONFIG_DIR");
    variables.erase("CODEX_HOME");
    // Set only for account folders. Naming the default folder would not be neutral for Claude
    // Code: it would then use ~/.claude/.claude.json, while configFile() expects ~/.claude.json,
    // and the check in addServer() would fail.
    if (folder.lexically_normal() != defaultFolder(agent).lexically_normal()) {
        variables[agent == Agent::codex ? "CODEX_HOME" : "CLAUDE_CONFIG_DIR"] = folder.string();
    }
    const ShellResult result = Shell::run(executable->second, arguments, variables, home.string(), cliTimeout,
                                          true, Shell::defaultMaxOutput);
    if (!result.ok()) {
        const std::string tail = outputTail(result.output);
        throw Failure(std::string(name(agent)) + ": " + (tail.empty() ? "the command failed." : tail));
    }
}

void AgentConnector::edit(Agent agent, const Folder& folder,
                          const std::function<std::string(const std::string&)>& transform) const {
    // Resolved once at the start, so that reading, backup, mode and writing all concern the same
    // target.
    const Folder file = resolvedLinks(configFile(agent, folder));
    // Stands outside the try block: an error here reaches the caller as it is, without the agent's
    // name in front.
    SecureFS::createIfMissing(file.parent_path());
    try {
        const std::optional<std::string> text = readExisting(file);
        // A missing file is handed to the transform as empty text, so one function serves both new
        // and existing files.
        const std::string old = text.value_or("");
        const std::string changed = transform(old);
        // With nothing to change, neither a backup nor a write happens, and the file keeps its
        // time stamp.
        if (changed == old) {
            return;
        }
        backUp(file, agent);
        // The backup above must come first, since this replaces the content. A new file is
        // readable by its owner only; an existing one keeps its mode.
        SecureFS::write(changed, file, text ? existingMode(file, 0600) : 0600);
    } catch (const std::exception& error) {
        throw Failure(std::string(name(agent)) + ": " + tilde(file) + " was not changed. " + error.what());
    }
}

void AgentConnector::backUp(const Folder& file, Agent agent) const {
    // The copy keeps the bytes as they are, whatever their encoding; a file that is there
    // but cannot be read stops the change that would follow.
    std::optional<std::string> bytes = SecureFS::readText(file, agentFileLimit);
    if (!bytes) {
        const int error = errno;
        // Nothing is there to copy yet, and the change that follows may create the file.
        if (error == ENOENT) {
            return;
        }
        throw Failure(tilde(file) + " cannot be read: " + std::strerror(error) + ".");
    }
    // The fingerprint of the full path keeps apart files of the same name from several folders,
    // such as the config.toml of two Codex accounts. The name must come out the same each time, or
    // the one-time copy would be made again.
    const Folder copy = backups / (std::string(toString(agent)) + "-" + Hashing::fingerprint(file.string()) +
                                   "-" + file.filename().string());
    SecureFS::makeDirectory(backups, 0700);
    // Made once and never replaced: the first backup is the user's own file.
    SecureFS::createExclusive(*bytes, copy, 0600);
}

// These texts also serve as executable names, as keys into binaries and as the start of backup
// names, so changing one affects more than what is stored.
std::string_view toString(AgentConnector::Agent agent) {
    switch (agent) {
    case Agent::claude:
        return "claude";
    case Agent::codex:
        return "codex";
    case Agent::cursor:
        return "cursor";
    case Agent::antigravity:
        return "antigravity";
    case Agent::gemini:
        return "gemini";
    case Agent::opencode:
        return "opencode";
    }
    return "claude";
}

// Searches allAgents, so an agent left out of that array could be written as text but not read
// back. "Claude" with a capital letter finds nothing.
std::optional<AgentConnector::Agent> agentFromString(std::string_view text) {
    for (AgentConnector::Agent agent : allAgents) {
        if (toString(agent) == text) {
            return agent;
        }
    }
    return std::nullopt;
}

} // namespace lirm
