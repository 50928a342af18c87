#pragma once
// An install command (one line of shell text from a manifest or the tool catalog) made to
// work on this machine before it runs: an npm or npx command gets Node.js from Homebrew first
// when npm is missing, an npm global install gets a private prefix in the home folder when
// npm's global folder is not writable, a Homebrew command where there is no Homebrew gives way
// to the tool's own way of installing without it (npm, the vendor's installer or its release
// archive) when the machine knows one, and a command that needs npm or Homebrew where neither
// can help is refused with a text that says what to install.
//
// Words are the command split at spaces (quotes and tabs are nothing special) and compare
// exactly: "/usr/bin/npm" or "NPM" is not npm, and such a command passes unchanged.
//
// What the machine answers is asked through Machine, each question only when the command
// needs it, so the pure rules are tested without a shell. Nothing here runs a process itself.
#include "LirmCore/Support/Error.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::InstallCommand {

// The command needs npm or Homebrew and this machine has neither; what() is the user's text.
class InstallCommandError : public Error {
public:
    using Error::Error;
};

inline constexpr std::string_view nodeSite = "https://nodejs.org";
inline constexpr std::string_view homebrewSite = "https://brew.sh";

// "This tool installs with npm, which needs Node.js. Install Node.js from <node> (or
// Homebrew from <brew>), then try again."
std::string needsNodeMessage();
// "This tool installs with Homebrew. Install Homebrew from <brew>, then try again."
std::string needsHomebrewMessage();

// Put in front of an npm or npx command when npm is missing and Homebrew is not.
inline constexpr std::string_view nodeLeadIn = "brew install node && ";
// Appended to an npm global install whose global folder the user cannot write; the shell
// that runs the command expands $HOME.
inline constexpr std::string_view privatePrefix = " --prefix \"$HOME/.npm-global\"";

struct Machine {
    // brew is an executable on the user's login-shell PATH.
    std::function<bool()> homebrewOnPATH;
    // The user's shell knows the command (an executable, alias, function or built-in).
    std::function<bool(const std::string& command)> shellHas;
    // npm may install globally without help.
    std::function<bool()> npmGlobalWritable;
    // The command that installs, without Homebrew, what this Homebrew command installs; none
    // when there is no such way. May be left empty.
    std::function<std::optional<std::string>(const std::string& command)> withoutHomebrew;
};

// The command split at runs of spaces, without empty words.
std::vector<std::string> words(std::string_view command);

// The command to run in place of `command`. Homebrew is looked for for every command with a
// word (on the PATH first, then through the shell); npm only for npm and npx commands; the
// global folder only for "npm install"/"npm i" with -g or --global and without --prefix.
// Throws InstallCommandError.
std::string reliable(const std::string& command, const Machine& machine);

} // namespace lirm::InstallCommand
