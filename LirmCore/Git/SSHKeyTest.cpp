/*
 * Builds the ssh arguments for trying one key and turns the output of that run into a pass or fail
 * with a message.
 */
#include "LirmCore/Git/SSHKeyTest.hpp"

#include "LirmCore/Git/GitHub.hpp"
#include "LirmCore/Git/OutputTail.hpp"
#include "LirmCore/Support/Regex.hpp"
#include "LirmCore/Support/Unicode.hpp"

namespace lirm::SSHKeyTest {

std::vector<std::string> arguments(const std::string& keyPath) {
    return {"-T",
            "-i",
            keyPath,
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=accept-new",
            "-o",
            "ConnectTimeout=10",
            std::string(GitHub::sshDestination)};
}

SSHTestResult result(std::string_view output, std::int32_t exitCode) {
    // Built on the first call and never destroyed, so a call during program exit still finds it.
    static const Regex& greeting = *new Regex("Hi [^!]+!");
    const std::string trimmed = Unicode::trimmedWhitespace(output);
    if (const auto match = greeting.firstMatch(trimmed)) {
        // The match ends with the "!", which is left out: "Hi octo!" has length 8, so 7 characters
        // are taken and the message reads "Hi octo: this key works."
        std::string hello = trimmed.substr(match->offset, match->length - 1);
        return {true, hello + ": this key works."};
    }
    if (trimmed.empty()) {
        return {false, "ssh failed (exit " + std::to_string(exitCode) + ")."};
    }
    return {false, OutputTail::last(trimmed, outputTail)};
}

} // namespace lirm::SSHKeyTest
