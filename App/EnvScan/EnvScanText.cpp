/*
 * Composes the sentences for scanning and importing env files from counts, flags and report
 * fields, and keeps no state between calls. Absent optional fields fall back to a default word or
 * drop out of the text. Paths pass through LirmPaths::tilde before they are shown. summary()
 * builds on joined() and distinctCount(), while the other functions stand alone.
 */
#include "App/EnvScan/EnvScanText.hpp"

#include "LirmCore/Support/Paths.hpp"

#include <set>

namespace lirm::EnvScanText {

namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& part : parts) {
        // The separator depends on the text so far, not on the position: "", "a" gives "a", but
        // "a", "", "b" with ", " gives "a, , b".
        out += (out.empty() ? "" : separator) + part;
    }
    return out;
}

} // namespace

std::string subtitle(std::size_t files, const std::string& root) {
    return std::to_string(files) + (files == 1 ? " file in " : " files in ") + LirmPaths::tilde(root);
}

std::string duplicatesNotice(std::size_t groups) {
    if (groups == 0) {
        return {};
    }
    return "The same secret is in " + std::to_string(groups) + (groups == 1 ? " place" : " places") +
           " more than once. Import it once and reuse it.";
}

std::string emptyTitle(bool scanned) {
    return scanned ? "No env files here" : "Find secrets in .env files";
}

std::string emptyMessage(bool scanned, const std::string& root) {
    if (!scanned) {
        return "Scan a folder to see which keys are tokens, secrets or plain config, then move secrets into "
               "your keyring.";
    }
    return "Nothing like .env, .env.*, .dev.vars or .envrc in " + LirmPaths::tilde(root) + ".";
}

// The classification is compared as text, and one that matches none of the three cases ends as
// "config". A platform entry without platform and role reads "? token". Only the secret pill can
// carry a tip.
Pill pill(const EnvKeyReport& entry) {
    if (entry.classification == "platform") {
        return {entry.platform.value_or("?") + " " + entry.role.value_or("token"), "accent", {}};
    }
    if (entry.classification == "secret") {
        return {"secret", "red", entry.reason.value_or("")};
    }
    if (entry.classification == "reference") {
        return {"in Lirm", "green", {}};
    }
    return {"config", "secondary", {}};
}

std::string importSubtitle(RewriteMode rewrite, bool bindFolder) {
    std::string text = "Secrets go to the keyring. ";
    switch (rewrite) {
    case RewriteMode::references:
        text += "The file is rewritten with lirm:// references (a backup is kept)";
        break;
    case RewriteMode::remove:
        text += "The imported lines are removed from the file (a backup is kept)";
        break;
    case RewriteMode::keep:
        text += "The file is left as it is";
        break;
    }
    // Ends the sentence that each case above leaves open, so a new case must not bring its own
    // full stop.
    text += bindFolder ? ", and the folder is bound in Lirm." : ".";
    return text;
}

std::size_t distinctCount(const std::vector<std::string>& keys) {
    return std::set<std::string>(keys.begin(), keys.end()).size();
}

// The first line is there even when nothing was imported. Imported A, B, A with X reused gives
// "Imported 2 keys." and then "Reused: X".
std::string summary(const EnvImportReport& report) {
    std::vector<std::string> lines{"Imported " + std::to_string(distinctCount(report.imported)) + " keys."};
    if (!report.reused.empty()) {
        lines.push_back("Reused: " + joined(report.reused, "; "));
    }
    if (!report.createdAccounts.empty()) {
        lines.push_back("New accounts: " + joined(report.createdAccounts, ", "));
    }
    if (report.folderBinding) {
        lines.push_back("Bound: " + LirmPaths::tilde(*report.folderBinding));
    }
    lines.insert(lines.end(), report.warnings.begin(), report.warnings.end());
    return joined(lines, "\n");
}

} // namespace lirm::EnvScanText
