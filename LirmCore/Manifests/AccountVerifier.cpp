/*
 * Turns a manifest's check command into a verdict on one account, in a single pass from shell line
 * to result. The line from script() runs in a login shell with the account's secrets in its
 * environment, and the output is stripped and masked once. That one masked text then feeds the
 * identity search, the classification and the stored output. Two cases return before a process
 * starts: no check command, and a line that script() refuses.
 */
#include "LirmCore/Manifests/AccountVerifier.hpp"

#include "LirmCore/Manifests/CheckOutcome.hpp"
#include "LirmCore/Manifests/IdentityParser.hpp"
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Text.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <exception>
#include <vector>

namespace lirm::AccountVerifier {

namespace {

// An empty string counts as blank too, since the search then finds nothing. A line break is not in
// the set, so a command holding only "\n" is still run.
bool isBlankCommand(const std::optional<std::string>& command) {
    return !command || command->find_first_not_of(" \t") == std::string::npos;
}

} // namespace

std::string script(const std::string& command, const PlatformManifest& manifest,
                   const std::optional<std::string>& configDir, const std::optional<std::string>& cwd) {
    std::vector<std::string> parts;
    if (configDir) {
        std::string exports = manifest.isolation.shellExports(*configDir);
        if (!exports.empty()) {
            parts.push_back(std::move(exports));
        }
    }
    if (cwd) {
        parts.push_back("cd " + Shell::quote(*cwd));
    }
    // The flag needs a folder to point at, so without configDir the command goes in unchanged;
    // with no cwd either, it is the whole line.
    parts.push_back(configDir ? manifest.isolation.applyFlag(command, *configDir) : command);
    return Text::joined(parts, "; ");
}

VerifyResult check(const PlatformManifest& manifest, const std::optional<std::string>& configDir,
                   const std::map<std::string, std::string>& secretEnv, double timeout) {
    if (isBlankCommand(manifest.check)) {
        return VerifyResult{CheckOutcome::loggedIn, 0, std::string(noCheckOutput), IdentityResult{}};
    }

    std::string line;
    try {
        line = script(*manifest.check, manifest, configDir, std::nullopt);
    } catch (const std::exception& error) {
        // Run without the account's isolation, the check would report some other login.
        return VerifyResult{CheckOutcome::inconclusive, 127, error.what(), IdentityResult{}};
    }

    std::map<std::string, std::string> environment = LoginShell::baseEnvironment();
    std::vector<std::string> secrets;
    secrets.reserve(secretEnv.size());
    // A secret replaces a base variable of the same name. Its value is also kept for the masker,
    // which needs the values, not the names.
    for (const auto& [name, value] : secretEnv) {
        environment[name] = value;
        secrets.push_back(value);
    }
    // After the secrets: the check must never run the shims again, whatever a token is named.
    environment["LIRM_ACTIVE"] = "1";
    environment[std::string(LirmPaths::bypassEnv())] = "1";

    const ShellResult run = Shell::run(Shell::loginShellPath, {"-lc", line}, environment, std::nullopt,
                                       timeout, true, Shell::defaultMaxOutput);

    // Everything below reads the masked text only, so no secret can reach the result.
    const std::string masked = Masker(secrets).mask(IdentityParser::stripANSI(run.output));
    IdentityResult identity = IdentityParser::parse(masked, manifest);
    const CheckOutcome outcome = CheckOutcomes::classify(run.exitCode, run.timedOut, masked);
    // Only the stored output is cut. The verdict and identity come from the full text, so a phrase
    // before the last 4000 characters still counts.
    return VerifyResult{outcome, run.exitCode, Unicode::lastScalars(masked, outputTail), std::move(identity)};
}

} // namespace lirm::AccountVerifier
