#pragma once
// The names the attacks used, as tables for every road that takes variables from
// untrusted input. Some are written in lower case: names compare ignoring case.
#include <string>
#include <vector>

namespace lirm::test {

// They make a program load or run code the value chooses (or reveal what it should
// not): no untrusted source sets them, a backup included.
inline const std::vector<std::string> codeLoadingNames{
    "OPENSSL_CONF",
    "openssl_modules",
    "LUA_INIT",
    "LUA_INIT_5_4",
    "lua_init_5_1",
    "DOTNET_STARTUP_HOOKS",
    "CORECLR_ENABLE_PROFILING",
    "CORECLR_PROFILER",
    "CORECLR_PROFILER_PATH_64",
    "COR_ENABLE_PROFILING",
    "COR_PROFILER",
    "COR_PROFILER_PATH",
    "RUSTC",
    "rustc_wrapper",
    "RUSTC_WORKSPACE_WRAPPER",
    "ELECTRON_RUN_AS_NODE",
    "NODE_REPL_EXTERNAL_MODULE",
    "SSLKEYLOGFILE",
    "curl_home",
    "MAKEFLAGS",
    "CC",
    "cxx",
    "LD",
    "PS0",
    "PS1",
    "PS4",
    "HISTFILE",
    "GOTOOLCHAIN",
    "CLAUDECODE",
    "codex_sandbox",
    "GEMINI_CLI",
};

// They only send connections elsewhere or change whom they trust: refused from folder
// files and agents, kept in a backup the user exported.
inline const std::vector<std::string> trafficNames{
    "DOCKER_HOST", "pip_index_url", "GOPROXY", "GOSUMDB", "https_proxy", "SSL_CERT_FILE",
};

} // namespace lirm::test
