/*
 * Checks how an Isolation turns an account folder into the things that point a CLI at it:
 * environment variables, extra arguments, subdirectories and a shell export line. The chosen
 * method decides which of the optional fields count, and fields that belong to another method are
 * ignored. The shell form adds quoting and throws IsolationError for variable names or paths it
 * will not write. The JSON tests cover the stored form, including the refusal of NUL characters.
 */
#include "LirmCore/Models/Isolation.hpp"

#include "LirmCore/Support/Shell.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace lirm;
using namespace std::string_literals;

namespace {

using Env = std::map<std::string, std::string>;

// The fields follow the order method, env, files, flag. The optional ones are easy to swap, which
// is why the tests go through these two helpers where one method's fields are enough.
Isolation withEnv(std::optional<std::string> env, std::optional<Env> files = std::nullopt) {
    return Isolation{IsolationMethod::env, std::move(env), std::move(files), std::nullopt};
}

Isolation withFlag(std::optional<std::string> flag) {
    return Isolation{IsolationMethod::flag, std::nullopt, std::nullopt, std::move(flag)};
}

} // namespace

TEST(IsolationMethod, StoredTextsLabelsAndOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"env", "Config-dir env var"}, {"xdg", "XDG_CONFIG_HOME"},    {"flag", "Command flag"},
        {"home", "HOME override"},     {"none", "None (token only)"},
    };
    // Asserted because the loop uses one index for both lists. The order of the methods is part of
    // what is checked, not just the set of texts.
    ASSERT_EQ(allIsolationMethods.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(toString(allIsolationMethods[i]), expected[i].first);
        EXPECT_EQ(label(allIsolationMethods[i]), expected[i].second);
        EXPECT_EQ(isolationMethodFromString(expected[i].first), allIsolationMethods[i]);
    }
    for (const char* bad : {"Env", "docker", "", "home "}) {
        EXPECT_FALSE(isolationMethodFromString(bad)) << bad;
    }
}

// The folder variable gets the account folder itself, and each files entry gets the folder joined
// with its relative path: /acc/1 and creds.json give /acc/1/creds.json.
TEST(Isolation, EnvMethodEnvironment) {
    EXPECT_EQ(withEnv("CLI_CONFIG_DIR").environment("/acc/1"), (Env{{"CLI_CONFIG_DIR", "/acc/1"}}));
    EXPECT_EQ(withEnv("CLI_CONFIG_DIR", Env{{"CLI_CREDENTIALS", "creds.json"}}).environment("/acc/1"),
              (Env{{"CLI_CONFIG_DIR", "/acc/1"}, {"CLI_CREDENTIALS", "/acc/1/creds.json"}}));
    // An absent and an empty variable name both mean that there is no folder variable, so no entry
    // with an empty name appears.
    EXPECT_EQ(withEnv(std::nullopt).environment("/acc/1"), Env{});
    EXPECT_EQ(withEnv("").environment("/acc/1"), Env{});
    // Files alone still work without a folder variable, and join as path components.
    EXPECT_EQ(withEnv("", Env{{"CFG", "/sub/config"}}).environment("/acc/1/"),
              (Env{{"CFG", "/acc/1/sub/config"}}));
    // A files entry for the folder variable itself replaces the folder value.
    EXPECT_EQ(withEnv("DIR", Env{{"DIR", "inner"}}).environment("/acc/1"), (Env{{"DIR", "/acc/1/inner"}}));
}

TEST(Isolation, OtherMethodsEnvironmentArgumentsAndSubdirectories) {
    // The fields of the other methods are filled in to show that xdg uses none of them.
    Isolation xdg{IsolationMethod::xdg, "IGNORED", Env{{"ALSO", "ignored"}}, "--ignored"};
    const Env xdgEnv = {{"XDG_CONFIG_HOME", "/acc/1/config"},
                        {"XDG_DATA_HOME", "/acc/1/data"},
                        {"XDG_STATE_HOME", "/acc/1/state"}};
    // A trailing slash on the folder makes no difference; the join gives one slash, not
    // /acc/1//config.
    EXPECT_EQ(xdg.environment("/acc/1/"), xdgEnv);
    EXPECT_EQ(xdg.environment("/acc/1"), xdgEnv);
    // These are the last components of the three paths above. If one list changes without the
    // other, the variables point at folders that the subdirectory list does not name.
    EXPECT_EQ(xdg.subdirectories(), (std::vector<std::string>{"config", "data", "state"}));
    EXPECT_TRUE(xdg.arguments("/acc/1").empty());

    // HOME is the account folder itself, with no subfolder below it.
    EXPECT_EQ(Isolation::home().environment("/acc/1"), (Env{{"HOME", "/acc/1"}}));

    const Isolation flag = withFlag("--config-dir");
    // The option and the folder are two separate arguments, so a folder with blanks needs no
    // quoting here. applyFlag() builds one command string and does have to quote.
    EXPECT_EQ(flag.arguments("/acc/1"), (std::vector<std::string>{"--config-dir", "/acc/1"}));
    EXPECT_TRUE(flag.environment("/acc/1").empty());
    // Without an option name the folder must not be passed either, or the CLI would take it as a
    // stray positional argument.
    EXPECT_TRUE(withFlag("").arguments("/acc/1").empty());
    EXPECT_TRUE(withFlag(std::nullopt).arguments("/acc/1").empty());

    // The env method's fields are ignored by the flag method and vice versa.
    EXPECT_TRUE((Isolation{IsolationMethod::flag, "DIR", std::nullopt, "--x"}).environment("/a").empty());
    EXPECT_TRUE((Isolation{IsolationMethod::env, "DIR", std::nullopt, "--x"}).arguments("/a").empty());

    // The xdg method is left out because it is the one with subdirectories, as checked above.
    for (IsolationMethod m :
         {IsolationMethod::env, IsolationMethod::flag, IsolationMethod::home, IsolationMethod::none}) {
        EXPECT_TRUE((Isolation{m, "DIR", std::nullopt, "--x"}).subdirectories().empty()) << toString(m);
    }
    const Isolation none{IsolationMethod::none, "DIR", Env{{"A", "b"}}, "--x"};
    EXPECT_TRUE(none.environment("/acc/1").empty());
    EXPECT_TRUE(none.arguments("/acc/1").empty());
}

TEST(Isolation, ShellExportsAndApplyFlag) {
    Isolation xdg{IsolationMethod::xdg, std::nullopt, std::nullopt, std::nullopt};
    // Exports are joined with "; " and there is no separator at the end, so a caller who appends a
    // command has to add one, as the real shell test does. Plain paths stay unquoted.
    EXPECT_EQ(xdg.shellExports("/acc/1/"),
              "export XDG_CONFIG_HOME=/acc/1/config; export XDG_DATA_HOME=/acc/1/data; "
              "export XDG_STATE_HOME=/acc/1/state");
    EXPECT_EQ(Isolation::home().shellExports("/acc/my folder"), "export HOME='/acc/my folder'");
    // A method that sets no variables gives an empty string, not a bare export, which would make a
    // shell list its variables.
    EXPECT_EQ(withFlag("--config-dir").shellExports("/acc/1"), "");

    // The option goes after the whole command and the folder is quoted on its own. A method
    // without an option returns the command unchanged.
    EXPECT_EQ(withFlag("--config-dir").applyFlag("tool whoami", "/acc/my folder"),
              "tool whoami --config-dir '/acc/my folder'");
    EXPECT_EQ(withFlag("").applyFlag("tool whoami", "/acc/1"), "tool whoami");
    EXPECT_EQ(Isolation::home().applyFlag("tool whoami", "/acc/1"), "tool whoami");
}

TEST(Isolation, ShellExportsSurviveARealShell) {
    // Quotes, dollars and blanks in the folder must reach the CLI unchanged.
    const std::string folder = "/tmp/it's $HOME `x` \"q\"/acc";
    const Isolation isolation = withEnv("CLI_DIR", Env{{"CLI_FILE", "f.json"}});
    // The shell first runs the exports, then prints both variables. They stand in double quotes so
    // that the shell does not split the values at blanks, and the bar shows where the first one
    // ends.
    const std::string script = isolation.shellExports(folder) + "; printf '%s|%s' \"$CLI_DIR\" \"$CLI_FILE\"";
    // The folder need not exist: its path passes through the shell as text and is never opened.
    const ShellResult result = Shell::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(result.ok()) << result.output;
    EXPECT_EQ(result.output, folder + "|" + folder + "/f.json");
}

TEST(Isolation, ShellExportsRefuseBadNamesAndPaths) {
    struct Case {
        Isolation isolation;
        std::string folder;
        std::string error;
    };
    // Names are checked as shell identifiers, since a name like "X; ..." would end the export and
    // start another command. Paths are checked after joining: "../other/creds.json" is refused as
    // "/acc/1/../other/creds.json". In the message a newline in the name shows as \x0a, which
    // keeps the text on one line. An empty folder fails because it is not absolute.
    const std::vector<Case> cases = {
        {withEnv("X; touch /tmp/owned"), "/acc/1",
         "The isolation variable \"X; touch /tmp/owned\" is not a valid variable name."},
        {withEnv("CLI_DIR", Env{{"$(id)", "f.json"}}), "/acc/1",
         "The isolation variable \"$(id)\" is not a valid variable name."},
        {withEnv("BAD\nNAME"), "/acc/1",
         "The isolation variable \"BAD\\x0aNAME\" is not a valid variable name."},
        {withEnv("CLI_DIR", Env{{"CLI_FILE", "../other/creds.json"}}), "/acc/1",
         "The isolation path \"/acc/1/../other/creds.json\" for CLI_FILE must be absolute and may not "
         "contain \"..\"."},
        {Isolation::home(), "/acc/../etc",
         "The isolation path \"/acc/../etc\" for HOME must be absolute and "
         "may not contain \"..\"."},
        {Isolation::home(), "acc/1",
         "The isolation path \"acc/1\" for HOME must be absolute and may not "
         "contain \"..\"."},
        {Isolation::home(), "",
         "The isolation path \"\" for HOME must be absolute and may not contain \"..\"."},
    };
    for (const Case& c : cases) {
        try {
            const std::string line = c.isolation.shellExports(c.folder);
            // Getting here means no exception was thrown; the message shows the line that was
            // produced.
            ADD_FAILURE() << "accepted: " << line;
        } catch (const IsolationError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
    // Dots that are not a whole ".." component are plain names.
    EXPECT_EQ(withEnv("CLI_DIR", Env{{"CLI_FILE", "..creds/a..b"}}).shellExports("/acc/1"),
              "export CLI_DIR=/acc/1; export CLI_FILE=/acc/1/..creds/a..b");
}

TEST(Isolation, JSONForm) {
    const Isolation full = withEnv("CLI_CONFIG_DIR", Env{{"CLI_CREDENTIALS", "creds.json"}});
    const Json json = full.toJSON();
    EXPECT_EQ(
        json,
        Json::parse(R"({"method":"env","env":"CLI_CONFIG_DIR","files":{"CLI_CREDENTIALS":"creds.json"}})"));
    EXPECT_EQ(Isolation::fromJSON(json), full);
    // Absent optional fields are left out of the JSON instead of being written as null, though
    // null is accepted on reading.
    EXPECT_EQ(Isolation::home().toJSON(), Json::parse(R"({"method":"home"})"));

    EXPECT_EQ(Isolation::fromJSON(Json::parse(R"({"method":"home"})")), Isolation::home());
    EXPECT_EQ(Isolation::fromJSON(Json::parse(R"({"method":"home","env":null,"files":null,"flag":null})")),
              Isolation::home());
    EXPECT_EQ(Isolation::fromJSON(Json::parse(R"({"method":"flag","flag":"--config-dir","extra":1})")),
              withFlag("--config-dir"));

    // The method is required and matched in its exact case. The optional fields may be missing,
    // but once present they must have the right type, down to the values inside files.
    for (const char* bad : {
             R"({"method":"docker"})",
             R"({"method":"Home"})",
             R"({})",
             R"({"method":null})",
             R"({"method":3})",
             R"({"method":"env","env":5})",
             R"({"method":"env","files":["a"]})",
             R"({"method":"env","files":{"A":1}})",
             R"({"method":"flag","flag":true})",
             R"("home")",
         }) {
        EXPECT_THROW(Isolation::fromJSON(Json::parse(bad)), JSONError) << bad;
    }
}

TEST(Isolation, RefusesNULInNamesPathsAndOptions) {
    // Each entry puts the NUL in a different place: the folder variable, a files key, a files
    // value and the option.
    const std::vector<Isolation> bad = {
        withEnv("CLI\0DIR"s),
        withEnv("DIR", Env{{"A\0B"s, "x"}}),
        withEnv("DIR", Env{{"AB", "x\0y"s}}),
        withFlag("--dir\0--evil"s),
    };
    for (const Isolation& isolation : bad) {
        EXPECT_THROW(isolation.toJSON(), JSONError);
        // The JSON is put together by hand because toJSON() has just refused this value, so it
        // cannot supply the input for checking the reading side.
        Json json = Json::object();
        json["method"] = std::string(toString(isolation.method));
        JSONCoding::setOptional(json, "env", isolation.env);
        JSONCoding::setOptional(json, "files", isolation.files);
        JSONCoding::setOptional(json, "flag", isolation.flag);
        EXPECT_THROW(Isolation::fromJSON(json), JSONError);
    }
}
