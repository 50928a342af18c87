#include "App/Shell/Sheets/SheetText.hpp"

#include "App/Model/AppModel.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"

#include <cstdio>
#include <memory>
#include <vector>

namespace lirm::SheetText {

namespace {

// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 as UTF-8.
bool isDirectionMark(std::string_view text, std::size_t at, char32_t& code) {
    // The marks looked for are all three bytes long and begin with 0xE2; the length check comes
    // first so that a sequence cut off at the end is not read past.
    if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != 0xE2) {
        return false;
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) {
        return false;
    }
    // The lead byte gives 0x2000 and the two others six bits each: E2 80 AE gives 0x2000 | 0 |
    // 0x2E = 0x202E, and E2 81 A6 gives 0x2000 | 0x40 | 0x26 = 0x2066.
    code = 0x2000 | ((second & 0x3F) << 6) | (third & 0x3F);
    return code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

std::string withoutDirectionMarks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        if (isDirectionMark(text, at, code)) {
            // Codes reach 0x2069 at most, so backslash, u, four digits and the final null take 7
            // of the 10 bytes.
            char escape[10];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
            out += escape;
            at += 3;
        } else {
            out += text[at++];
        }
    }
    return out;
}

} // namespace

std::string line(std::string_view text, const Masker& masker) {
    // Masked first: a secret is matched as it was typed, before any escaping.
    return withoutDirectionMarks(printableText(masker.mask(text)));
}

std::string lines(std::string_view text, const Masker& masker) {
    // Masked before the split, so a secret that itself holds line feeds is still matched whole.
    const std::string masked = masker.mask(text);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = masked.find('\n', start);
        // Empty lines are kept: "a\n\nb" gives "a", "" and "b", and an empty text gives one empty
        // part.
        parts.push_back(masked.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return withoutDirectionMarks(printableLines(parts));
}

QCoro::Task<Masker> knownSecrets(const AppModel& model) {
    std::vector<std::string> keys;
    for (const Credential& credential : model.credentials()) {
        keys.push_back(credential.vaultKey());
    }
    for (const VarSet& varset : model.varsets()) {
        for (const Var& variable : varset.vars) {
            if (variable.kind == VarKind::secret) {
                keys.push_back(varset.vaultKey(variable.key));
            }
        }
    }
    if (keys.empty()) {
        co_return Masker();
    }
    // The task owns the shared vault and the keys, so the background thread never touches the
    // model, which may change or go meanwhile.
    auto read = [vault = model.sharedVault(), keys = std::move(keys)] {
        std::vector<std::string> values;
        for (const std::string& key : keys) {
            try {
                if (std::optional<std::string> value = vault->read(key); value && !value->empty()) {
                    values.push_back(std::move(*value));
                }
            } catch (const std::exception&) {
                // An unreadable item masks nothing; the others still do.
            }
        }
        return Masker(values);
    };
    try {
        co_return co_await runBlocking(std::move(read));
    } catch (const std::exception&) {
        co_return Masker();
    }
}

} // namespace lirm::SheetText
