/*
 * Checks which environment variable names are protected and what kind of protection each one has.
 * A name is either free, or has a reach of code or traffic, and the three queries on it must agree
 * with each other. Lookups ignore letter case, while the tables behind them are kept without
 * lower-case letters. The longer name lists come from the shared test support.
 */
#include "LirmCore/Models/ProtectedVariables.hpp"

#include "TestSupport/ProtectedNames.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lirm;

// Lower-case spellings such as "path" and "ld_library_path" are mixed in because case must not
// offer a way past the check. "BASH_FUNC_ls%%" is the form in which bash exports a function called
// ls, so the part after the prefix can be anything.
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
    // Many of these are near misses of protected names: "MY_PATH", "PATH_PREFIX" and "PATHS" all
    // contain PATH, and "LIRM" stops short of "LIRM_HOME". They fail if matching becomes a loose
    // substring or prefix test. The empty name must be free as well.
    for (const char* name : {"STAGE",
                             "API_URL",
                             "NODE_ENV",
                             "MY_PATH",
                             "PATH_PREFIX",
                             "PATHS",
                             "LDX",
                             "LIRM",
                             "GIT_AUTHOR_NAME",
                             "EDITORCONFIG",
                             "DATABASE_URL",
                             "HOMEPAGE",
                             "CCACHE_DIR",
                             "PS",
                             "PS5",
                             "LUA",
                             "CLAUDE",
                             "CODEX_HOME",
                             "DOCKER_CONTEXT_NAME",
                             ""}) {
        EXPECT_FALSE(ProtectedVariables::isProtected(name)) << name;
        // A free name has no reach at all, so callers must test the result before using it.
        EXPECT_FALSE(ProtectedVariables::reachOf(name)) << name;
    }
}

// Code-loading names are dropped everywhere; names that only reroute connections are
// refused from files and agents but stay in the user's own backup.
TEST(ProtectedVariables, EachNameHasItsReach) {
    for (const std::string& name : test::codeLoadingNames) {
        EXPECT_EQ(ProtectedVariables::reachOf(name), ProtectedVariables::Reach::code) << name;
        EXPECT_TRUE(ProtectedVariables::isProtected(name)) << name;
        EXPECT_TRUE(ProtectedVariables::loadsCode(name)) << name;
    }
    // Traffic names are protected but do not load code. A caller that tests only loadsCode lets
    // them through, and one that tests isProtected stops them.
    for (const std::string& name : test::trafficNames) {
        EXPECT_EQ(ProtectedVariables::reachOf(name), ProtectedVariables::Reach::traffic) << name;
        EXPECT_TRUE(ProtectedVariables::isProtected(name)) << name;
        EXPECT_FALSE(ProtectedVariables::loadsCode(name)) << name;
    }
    // Spelled out here so that these names stay covered even if the shared lists change. "lirm_ai"
    // shows that loadsCode ignores case too.
    for (const char* name :
         {"PATH", "LD_PRELOAD", "AWS_CONFIG_FILE", "CURL_HOME", "lirm_ai", "CURSOR_AGENT"}) {
        EXPECT_TRUE(ProtectedVariables::loadsCode(name)) << name;
    }
}

TEST(ProtectedVariables, TheListsAreUpperCase) {
    // Looping over a braced list with auto compiles only while names() and prefixes() return the
    // same type.
    for (const auto& list : {ProtectedVariables::names(), ProtectedVariables::prefixes()}) {
        for (const ProtectedVariables::Entry& entry : list) {
            for (char c : entry.name) {
                // Only the range a to z is refused, so digits, underscores and other signs may
                // appear in an entry.
                EXPECT_FALSE(c >= 'a' && c <= 'z') << entry.name;
            }
        }
    }
}
