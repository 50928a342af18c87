#pragma once
// Reads who is logged in, and the manifest's extra fields, from a CLI's output without
// knowing the CLI: the manifest's own patterns first, then an e-mail address, then two
// generic phrasings ("logged in as …", "user: …"), with a few filler words kept out.
// Also cleans terminal escape sequences from output and suggests a short, unique
// account name for an identity.
//
// Patterns are ICU regular expressions, matched with "^" and "$" at every line. A
// pattern that does not compile is skipped silently. Pure; nothing here throws; safe
// from any thread.
#include "LirmCore/Manifests/IdentityResult.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::IdentityParser {

// A control sequence (ESC "[" parameters, intermediates, one final byte) or an
// operating-system command (ESC "]" up to the next BEL).
inline constexpr std::string_view escapePattern = "\\x1b\\[[0-9;?]*[ -/]*[@-~]|\\x1b\\][^\\x07]*\\x07";
inline constexpr std::string_view emailPattern = "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}";
// Tried in this order, after the manifest's patterns and the e-mail pattern.
inline constexpr std::array<std::string_view, 2> genericPatterns{
    "(?i)logged in (?:to \\S+ )?(?:account|as)\\s+[\"']?([A-Za-z0-9._@-]+)",
    "(?i)(?:user(?:name)?|login|account)\\s*[:=]\\s*[\"']?([A-Za-z0-9._@-]+)",
};
// Captures that are one of these words (any letter case) are no identity.
inline constexpr std::array<std::string_view, 9> noiseWords{"not", "error",  "warning", "usage", "you",
                                                            "the", "logged", "none",    "null"};
// The longest identity a pattern may give, in characters (the e-mail pattern has no limit).
inline constexpr std::size_t maxIdentityLength = 120;
// The longest suggested name before a "-2"-style suffix.
inline constexpr std::size_t maxNameLength = 24;

// The text with every escape sequence removed.
std::string stripANSI(std::string_view text);

// Over all matches in order: group 1 when the pattern has a group, else the whole
// match, trimmed of white space, line breaks and the quotes " ' `; the first that is
// not empty. None when nothing matches that way or the pattern does not compile.
std::optional<std::string> firstCapture(std::string_view pattern, std::string_view text);

// The value, lower-cased, is exactly one of noiseWords.
bool looksLikeNoise(std::string_view value);

// The identity and fields of a CLI's output (escape sequences removed first). A field
// pattern named "email" wins over an identity that is an address.
IdentityResult parse(std::string_view output, const PlatformManifest& manifest);

// A slug of the identity (the local part of an address, the resource name of an ARN),
// at most maxNameLength characters, "main" or "account" when nothing usable is left,
// and made unique against `existing` (compared in lower case) with "-2", "-3", ….
std::string suggestName(const std::optional<std::string>& identity, const std::vector<std::string>& existing);

} // namespace lirm::IdentityParser
