#include "LirmCore/Models/ProtectedVariables.hpp"

#include "LirmCore/Support/AgentProcess.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace lirm::ProtectedVariables {

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != b[i]) {
            return false;
        }
    }
    return true;
}

bool startsIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

} // namespace

const std::vector<Entry>& names() {
    using enum Reach;
    static const std::vector<Entry> list{
        // Where programs are found, and the user's own folders.
        {"PATH", code},
        {"HOME", code},
        {"SHELL", code},
        {"TMPDIR", code},
        {"CDPATH", code},
        // Shell start-up and behaviour: files a shell sources, code it runs at each prompt
        // or trace line (prompts expand $(…)), how it splits words, where its history goes.
        {"BASH_ENV", code},
        {"ENV", code},
        {"ZDOTDIR", code},
        {"SHELLOPTS", code},
        {"BASHOPTS", code},
        {"PS0", code},
        {"PS1", code},
        {"PS4", code},
        {"PROMPT_COMMAND", code},
        {"IFS", code},
        {"GLOBIGNORE", code},
        {"FPATH", code},
        {"HISTFILE", code},
        // The C library's loadable modules and settings.
        {"GCONV_PATH", code},
        {"GLIBC_TUNABLES", code},
        {"LOCPATH", code},
        {"NLSPATH", code},
        {"HOSTALIASES", code},
        // OpenSSL's configuration loads providers and engines; the key log file hands out
        // every TLS session's keys.
        {"OPENSSL_CONF", code},
        {"OPENSSL_MODULES", code},
        {"OPENSSL_ENGINES", code},
        {"SSLKEYLOGFILE", code},
        // Interpreters' module paths, start-up code and options.
        {"NODE_OPTIONS", code},
        {"NODE_PATH", code},
        {"NODE_REPL_EXTERNAL_MODULE", code},
        {"ELECTRON_RUN_AS_NODE", code},
        {"PYTHONPATH", code},
        {"PYTHONHOME", code},
        {"PYTHONSTARTUP", code},
        {"PYTHONUSERBASE", code},
        {"PYTHONEXECUTABLE", code},
        {"PYTHONWARNINGS", code},
        {"PYTHONBREAKPOINT", code},
        {"PYTHONINSPECT", code},
        {"PYTHONPLATLIBDIR", code},
        {"PERL5LIB", code},
        {"PERLLIB", code},
        {"PERL5OPT", code},
        {"PERL5DB", code},
        {"RUBYOPT", code},
        {"RUBYLIB", code},
        {"GEM_HOME", code},
        {"GEM_PATH", code},
        {"JAVA_TOOL_OPTIONS", code},
        {"_JAVA_OPTIONS", code},
        {"JDK_JAVA_OPTIONS", code},
        {"CLASSPATH", code},
        {"DOTNET_STARTUP_HOOKS", code},
        {"CORECLR_ENABLE_PROFILING", code},
        {"CORECLR_PROFILER", code},
        {"COR_ENABLE_PROFILING", code},
        {"COR_PROFILER", code},
        // Compilers and build tools that run what the value names.
        {"RUSTC", code},
        {"RUSTC_WRAPPER", code},
        {"RUSTC_WORKSPACE_WRAPPER", code},
        {"GOFLAGS", code},
        {"GOTOOLCHAIN", code},
        {"MAKEFLAGS", code},
        {"CC", code},
        {"CXX", code},
        {"LD", code},
        // Programs git and ssh start on their own, and where git finds its repository.
        {"GIT_SSH", code},
        {"GIT_SSH_COMMAND", code},
        {"GIT_EXEC_PATH", code},
        {"GIT_CONFIG", code},
        {"GIT_ASKPASS", code},
        {"GIT_EDITOR", code},
        {"GIT_PAGER", code},
        {"GIT_SEQUENCE_EDITOR", code},
        {"GIT_PROXY_COMMAND", code},
        {"GIT_EXTERNAL_DIFF", code},
        {"GIT_TEMPLATE_DIR", code},
        {"GIT_DIR", code},
        {"GIT_WORK_TREE", code},
        {"GIT_COMMON_DIR", code},
        {"SSH_ASKPASS", code},
        {"SSH_ASKPASS_REQUIRE", code},
        {"SSH_AUTH_SOCK", code},
        {"SUDO_ASKPASS", code},
        // Editors, pagers and viewers other programs start.
        {"EDITOR", code},
        {"VISUAL", code},
        {"PAGER", code},
        {"MANPAGER", code},
        {"BROWSER", code},
        {"LESSOPEN", code},
        {"LESSCLOSE", code},
        // Where programs read their configuration (a CLI's login included), and
        // configuration files that may name commands to run.
        {"XDG_CONFIG_HOME", code},
        {"XDG_CONFIG_DIRS", code},
        {"XDG_DATA_HOME", code},
        {"XDG_DATA_DIRS", code},
        {"XDG_CACHE_HOME", code},
        {"XDG_STATE_HOME", code},
        {"XDG_RUNTIME_DIR", code},
        {"AWS_CONFIG_FILE", code},
        {"AWS_SHARED_CREDENTIALS_FILE", code},
        {"KUBECONFIG", code},
        {"CURL_HOME", code},
        // Toolkits' plug-in folders.
        {"QT_PLUGIN_PATH", code},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", code},
        {"GTK_PATH", code},
        {"GTK_MODULES", code},
        {"GIO_EXTRA_MODULES", code},
        // Where connections go and which certificates they trust.
        {"HTTP_PROXY", traffic},
        {"HTTPS_PROXY", traffic},
        {"ALL_PROXY", traffic},
        {"NO_PROXY", traffic},
        {"FTP_PROXY", traffic},
        {"SSL_CERT_FILE", traffic},
        {"SSL_CERT_DIR", traffic},
        {"REQUESTS_CA_BUNDLE", traffic},
        {"CURL_CA_BUNDLE", traffic},
        {"NODE_EXTRA_CA_CERTS", traffic},
        {"NODE_TLS_REJECT_UNAUTHORIZED", traffic},
        {"GIT_SSL_CAINFO", traffic},
        {"GIT_SSL_CAPATH", traffic},
        {"GIT_SSL_NO_VERIFY", traffic},
        {"PYTHONHTTPSVERIFY", traffic},
        // The container daemon a client talks to, and where packages and modules come
        // from and whether their checksums are verified.
        {"DOCKER_HOST", traffic},
        {"DOCKER_TLS_VERIFY", traffic},
        {"DOCKER_CERT_PATH", traffic},
        {"PIP_INDEX_URL", traffic},
        {"PIP_EXTRA_INDEX_URL", traffic},
        {"PIP_TRUSTED_HOST", traffic},
        {"GOPROXY", traffic},
        {"GOSUMDB", traffic},
        {"GONOSUMDB", traffic},
        {"GONOSUMCHECK", traffic},
        {"GOPRIVATE", traffic},
        {"GOINSECURE", traffic},
    };
    return list;
}

const std::vector<Entry>& prefixes() {
    using enum Reach;
    static const std::vector<Entry> list{
        {"LD_", code},                   // the dynamic loader: preloads, library paths, audit modules
        {"DYLD_", code},                 // the same on macOS
        {"GIT_CONFIG_", code},           // configuration given to every git command through the environment
        {"BASH_FUNC_", code},            // functions a shell defines from its environment
        {"NPM_CONFIG_", code},           // npm settings, the shell it runs scripts with included
        {"LUA_INIT", code},              // code Lua runs first, LUA_INIT_5_4 and the like included
        {"LUA_PATH", code},              // where Lua's require finds modules
        {"LUA_CPATH", code},             // the same for native modules
        {"CORECLR_PROFILER_PATH", code}, // the profiler .NET loads, _32 and _64 included
        {"COR_PROFILER_PATH", code},     // the same for the older runtime's name
        {"LIRM_", code},                 // Lirm's own markers and support folder
    };
    return list;
}

std::optional<Reach> reachOf(std::string_view name) {
    const auto& whole = names();
    const auto named = std::find_if(whole.begin(), whole.end(),
                                    [&](const Entry& entry) { return equalIgnoringCase(name, entry.name); });
    if (named != whole.end()) {
        return named->reach;
    }
    const auto& starts = prefixes();
    const auto started = std::find_if(starts.begin(), starts.end(), [&](const Entry& entry) {
        return startsIgnoringCase(name, entry.name);
    });
    if (started != starts.end()) {
        return started->reach;
    }
    // A marker set in a binding would make the user's commands speak as an agent, or
    // (set to "0") an agent's commands as the user's.
    std::string upperName(name);
    std::transform(upperName.begin(), upperName.end(), upperName.begin(), upper);
    if (AgentProcess::isMarkerVariable(upperName)) {
        return Reach::code;
    }
    return std::nullopt;
}

bool isProtected(std::string_view name) {
    return reachOf(name).has_value();
}

bool loadsCode(std::string_view name) {
    return reachOf(name) == Reach::code;
}

} // namespace lirm::ProtectedVariables
