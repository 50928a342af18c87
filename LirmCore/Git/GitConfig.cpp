/*
 * Builds the managed include block and swaps it into the text of a git configuration file, working
 * on strings alone. A new text takes two steps: block renders the includes, then replaceBlock cuts
 * every old block out of the current text and appends the new one. The two marker lines are the
 * only link between the steps, so a block is found again only while its markers stay exactly as
 * written.
 */
#include "LirmCore/Git/GitConfig.hpp"

#include "LirmCore/Support/Paths.hpp"

namespace lirm::GitConfig {

namespace {

// Splits at line feeds and keeps the empty piece after a final one: "a\n" gives "a" and "".
// Joining the pieces with line feeds therefore restores the text exactly, which replaceBlock
// relies on. The views point into the argument.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Standard form with one trailing "/", as gitdir conditions match a folder and all
// below it only with that slash.
std::string folderPattern(std::string_view folder) {
    std::string path(folder);
    if (path == "~" || path.starts_with("~/") || path.starts_with("/")) {
        path = LirmPaths::absolute(path, "/");
    }
    if (!path.ends_with("/")) {
        path += '/';
    }
    return path;
}

} // namespace

bool hasControlCharacter(std::string_view text, bool allowTabAndLineFeed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a platform with signed char would see every non-ASCII byte as below
        // 0x20 and refuse it.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t' || byte == '\n') {
            if (!allowTabAndLineFeed) {
                return true;
            }
            continue;
        }
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
        // U+0080..U+009F are encoded as 0xC2 0x80..0x9F.
        if (byte == 0xc2 && i + 1 < text.size()) {
            // The byte counts only behind 0xC2, since other characters contain it too: "À" is 0xC3
            // 0x80 and passes.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return true;
            }
        }
    }
    return false;
}

std::string quote(std::string_view value) {
    if (hasControlCharacter(value, true)) {
        throw GitConfigError::controlCharacter("A value");
    }
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string escapeGlob(std::string_view folder) {
    std::string out;
    for (char c : folder) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string block(const std::vector<Include>& includes) {
    if (includes.empty()) {
        return {};
    }
    std::string out = std::string(beginMarker) + "\n";
    for (const Include& include : includes) {
        // In a section line git reads "\t" as "t" and cannot take a line feed at all.
        if (hasControlCharacter(include.folder, false)) {
            throw GitConfigError::controlCharacter("The folder path");
        }
        if (hasControlCharacter(include.file, true)) {
            throw GitConfigError::controlCharacter("The include path");
        }
        // Two layers of escaping, glob first: the folder /w/a*b becomes /w/a\*b/, and quote then
        // doubles the backslash. Git undoes the quoting and is left with \*, a literal star.
        out += "[includeIf " + quote("gitdir:" + escapeGlob(folderPattern(include.folder))) + "]\n";
        out += "\tpath = " + quote(include.file) + "\n";
    }
    out += std::string(endMarker) + "\n";
    return out;
}

std::string replaceBlock(std::string_view current, std::string_view newBlock) {
    const std::vector<std::string_view> all = lines(current);
    std::string text;
    bool first = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == beginMarker) {
            std::size_t end = i + 1;
            while (end < all.size() && all[end] != endMarker) {
                ++end;
            }
            if (end == all.size()) {
                throw GitConfigError::unclosedBlock();
            }
            // Continues behind the end marker; whatever stood between the markers is dropped, a
            // second begin marker included.
            i = end;
            continue;
        }
        // A flag, not a test for empty text, so that a blank first line of the file keeps its line
        // feed.
        if (!first) {
            text += '\n';
        }
        text += all[i];
        first = false;
    }
    // Removing a block leaves the empty line that stood before it; without this, each replacement
    // would add one more.
    while (text.ends_with("\n\n")) {
        text.pop_back();
    }
    if (newBlock.empty()) {
        if (!text.empty() && !text.ends_with('\n')) {
            text += '\n';
        }
        return text;
    }
    if (text.empty()) {
        return std::string(newBlock);
    }
    if (!text.ends_with('\n')) {
        text += '\n';
    }
    text += '\n';
    text += newBlock;
    return text;
}

} // namespace lirm::GitConfig
