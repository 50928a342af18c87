#include "LirmCore/Models/ProtectedVariables.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lirm;

TEST(ProtectedVariables, NamesThatChangeHowProgramsLoadOrRun) {
    for (const char* name : {"PATH",
                             "path",
                             "LD_PRELOAD",
                             "ld_library_path",
                             "DYLD_INSERT_LIBRARIES",
                             "BASH_ENV",
                             "ENV",
                             "ZDOTDIR",
                             "PROMPT_COMMAND",
                             "IFS",
                             "NODE_OPTIONS",
                             "PYTHONPATH",
                             "PERL5OPT",
                             "RUBYOPT",
                             "JAVA_TOOL_OPTIONS",
                             "_JAVA_OPTIONS",
                             "GIT_SSH_COMMAND",
                             "GIT_CONFIG",
                             "GIT_CONFIG_COUNT",
                             "GIT_CONFIG_KEY_0",
                             "GIT_DIR",
                             "SSH_ASKPASS",
                             "EDITOR",
                             "PAGER",
                             "HOME",
                             "XDG_CONFIG_HOME",
                             "https_proxy",
                             "SSL_CERT_FILE",
                             "BASH_FUNC_ls%%",
                             "npm_config_script_shell",
                             "LIRM_BYPASS",
                             "LIRM_HOME",
                             "GCONV_PATH"}) {
        EXPECT_TRUE(ProtectedVariables::isProtected(name)) << name;
    }
}

TEST(ProtectedVariables, OrdinaryNamesStayFree) {
    for (const char* name : {"STAGE", "API_URL", "NODE_ENV", "MY_PATH", "PATH_PREFIX", "PATHS", "LD", "LIRM",
                             "GIT_AUTHOR_NAME", "EDITORCONFIG", "DATABASE_URL", "HOMEPAGE", ""}) {
        EXPECT_FALSE(ProtectedVariables::isProtected(name)) << name;
    }
}

TEST(ProtectedVariables, TheListsAreUpperCase) {
    for (const auto& list : {ProtectedVariables::names(), ProtectedVariables::prefixes()}) {
        for (std::string_view name : list) {
            for (char c : name) {
                EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
            }
        }
    }
}
