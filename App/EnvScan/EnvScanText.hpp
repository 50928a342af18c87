#pragma once
// The words of the env scan page and its import sheet, as plain functions of their
// values: the page's subtitle, the repeated-secrets notice, the empty face, a key's pill,
// the import sheet's subtitle (which follows the chosen rewrite and binding) and the
// summary of a finished import.
#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Env/EnvImportReport.hpp"
#include "LirmCore/Env/EnvScanResult.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lirm::EnvScanText {

// "<n> file in <path>" or "<n> files in <path>", the path with "~".
std::string subtitle(std::size_t files, const std::string& root);
// Empty without duplicate groups.
std::string duplicatesNotice(std::size_t groups);
std::string emptyTitle(bool scanned);
std::string emptyMessage(bool scanned, const std::string& root);

struct Pill {
    std::string text;
    // "accent", "red", "green" or "secondary".
    std::string tone;
    std::string tip;
};
Pill pill(const EnvKeyReport& entry);

// What Import will do with the file and the folder, as chosen.
std::string importSubtitle(RewriteMode rewrite, bool bindFolder);

// Each key once: a key set on two lines of the file was still one key.
std::size_t distinctCount(const std::vector<std::string>& keys);

// "Imported <n> keys.", then the reused keys, the new accounts, the bound folder and the
// report's warnings, one line each.
std::string summary(const EnvImportReport& report);

} // namespace lirm::EnvScanText
