#include "LirmCore/Models/ProtectedVariables.hpp"

#include <algorithm>
#include <cstddef>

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

const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> list{
        // Where programs are found, and the user's own folders.
        "PATH",
        "HOME",
        "SHELL",
        "TMPDIR",
        "CDPATH",
        // Shell start-up and behaviour: files a shell sources, code it runs at each prompt
        // or trace line, how it splits words.
        "BASH_ENV",
        "ENV",
        "ZDOTDIR",
        "SHELLOPTS",
        "BASHOPTS",
        "PS4",
        "PROMPT_COMMAND",
        "IFS",
        "GLOBIGNORE",
        "FPATH",
        // The C library's loadable modules and settings.
        "GCONV_PATH",
        "GLIBC_TUNABLES",
        "LOCPATH",
        "NLSPATH",
        "HOSTALIASES",
        // Interpreters' module paths and start-up options.
        "NODE_OPTIONS",
        "NODE_PATH",
        "PYTHONPATH",
        "PYTHONHOME",
        "PYTHONSTARTUP",
        "PYTHONUSERBASE",
        "PYTHONEXECUTABLE",
        "PYTHONWARNINGS",
        "PYTHONBREAKPOINT",
        "PYTHONINSPECT",
        "PYTHONPLATLIBDIR",
        "PERL5LIB",
        "PERLLIB",
        "PERL5OPT",
        "PERL5DB",
        "RUBYOPT",
        "RUBYLIB",
        "GEM_HOME",
        "GEM_PATH",
        "JAVA_TOOL_OPTIONS",
        "_JAVA_OPTIONS",
        "JDK_JAVA_OPTIONS",
        "CLASSPATH",
        "RUSTC_WRAPPER",
        "GOFLAGS",
        // Programs git and ssh start on their own, and where git finds its repository.
        "GIT_SSH",
        "GIT_SSH_COMMAND",
        "GIT_EXEC_PATH",
        "GIT_CONFIG",
        "GIT_ASKPASS",
        "GIT_EDITOR",
        "GIT_PAGER",
        "GIT_SEQUENCE_EDITOR",
        "GIT_PROXY_COMMAND",
        "GIT_EXTERNAL_DIFF",
        "GIT_TEMPLATE_DIR",
        "GIT_DIR",
        "GIT_WORK_TREE",
        "GIT_COMMON_DIR",
        "SSH_ASKPASS",
        "SSH_ASKPASS_REQUIRE",
        "SSH_AUTH_SOCK",
        "SUDO_ASKPASS",
        // Editors, pagers and viewers other programs start.
        "EDITOR",
        "VISUAL",
        "PAGER",
        "MANPAGER",
        "BROWSER",
        "LESSOPEN",
        "LESSCLOSE",
        // Where programs read their configuration (a CLI's login included), and
        // configuration files that may name commands to run.
        "XDG_CONFIG_HOME",
        "XDG_CONFIG_DIRS",
        "XDG_DATA_HOME",
        "XDG_DATA_DIRS",
        "XDG_CACHE_HOME",
        "XDG_STATE_HOME",
        "XDG_RUNTIME_DIR",
        "AWS_CONFIG_FILE",
        "AWS_SHARED_CREDENTIALS_FILE",
        "KUBECONFIG",
        // Toolkits' plug-in folders.
        "QT_PLUGIN_PATH",
        "QT_QPA_PLATFORM_PLUGIN_PATH",
        "GTK_PATH",
        "GTK_MODULES",
        "GIO_EXTRA_MODULES",
        // Where connections go and which certificates they trust.
        "HTTP_PROXY",
        "HTTPS_PROXY",
        "ALL_PROXY",
        "NO_PROXY",
        "FTP_PROXY",
        "SSL_CERT_FILE",
        "SSL_CERT_DIR",
        "REQUESTS_CA_BUNDLE",
        "CURL_CA_BUNDLE",
        "NODE_EXTRA_CA_CERTS",
        "NODE_TLS_REJECT_UNAUTHORIZED",
        "GIT_SSL_CAINFO",
        "GIT_SSL_CAPATH",
        "GIT_SSL_NO_VERIFY",
        "PYTHONHTTPSVERIFY",
    };
    return list;
}

const std::vector<std::string_view>& prefixes() {
    static const std::vector<std::string_view> list{
        "LD_",         // the dynamic loader: preloads, library paths, audit modules
        "DYLD_",       // the same on macOS
        "GIT_CONFIG_", // configuration given to every git command through the environment
        "BASH_FUNC_",  // functions a shell defines from its environment
        "NPM_CONFIG_", // npm settings, the shell it runs scripts with included
        "LIRM_",       // Lirm's own markers and support folder
    };
    return list;
}

bool isProtected(std::string_view name) {
    const auto& whole = names();
    if (std::any_of(whole.begin(), whole.end(),
                    [&](std::string_view protectedName) { return equalIgnoringCase(name, protectedName); })) {
        return true;
    }
    const auto& starts = prefixes();
    return std::any_of(starts.begin(), starts.end(),
                       [&](std::string_view prefix) { return startsIgnoringCase(name, prefix); });
}

} // namespace lirm::ProtectedVariables
