// The helper's definitions of the core's Unicode functions. They stand in for the
// ICU-backed ones at link time, so the executable never needs ICU: texts that are
// pure ASCII (every key and flag the socket protocol uses) are answered here with
// the core's own ASCII rules, and everything else goes to lirm-unicode.so, which is
// loaded on first need.
#include "Helper/Support/HelperLocation.hpp"
#include "Helper/Support/UnicodeFunctions.hpp"
#include "LirmCore/Support/Error.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <dlfcn.h>

namespace lirm::Unicode {

namespace {

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

struct Module {
    const UnicodeFunctions* functions = nullptr;
    std::string failure; // why there are none; reported the same way at every need
};

Module openModule() {
    const std::filesystem::path path = HelperLocation::executable().parent_path() / unicodeModuleName;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return {nullptr, "Cannot load the Unicode support of lirm (" + path.string() +
                             "): " + (reason ? reason : "unknown error")};
    }
    auto entry = reinterpret_cast<const UnicodeFunctions* (*)()>(::dlsym(handle, unicodeFunctionsSymbol));
    const UnicodeFunctions* table = entry ? entry() : nullptr;
    if (!table || table->size != sizeof(UnicodeFunctions)) {
        return {nullptr, "The Unicode support of lirm (" + path.string() + ") belongs to another build."};
    }
    return {table, ""};
}

const UnicodeFunctions& load() {
    static const Module module = openModule();
    if (!module.functions) {
        throw Error(module.failure);
    }
    return *module.functions;
}

} // namespace

std::string lowercased(std::string_view text) {
    return isASCII(text) ? asciiLowercased(text) : load().lowercased(text);
}

std::string uppercased(std::string_view text) {
    return load().uppercased(text);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        return asciiLowercased(a) == asciiLowercased(b);
    }
    return load().equalsIgnoringCase(a, b);
}

bool isBlank(char32_t c) {
    return load().isBlank(c);
}
std::string trimmedBlanks(std::string_view text) {
    return load().trimmedBlanks(text);
}
bool isLetter(char32_t c) {
    return load().isLetter(c);
}
bool isNumber(char32_t c) {
    return load().isNumber(c);
}
bool isMark(char32_t c) {
    return load().isMark(c);
}
bool isWhitespace(char32_t c) {
    return load().isWhitespace(c);
}
std::size_t characterCount(std::string_view text) {
    return load().characterCount(text);
}

std::string nfc(std::string_view text) {
    return isASCII(text) ? std::string(text) : load().nfc(text);
}
std::string nfd(std::string_view text) {
    return isASCII(text) ? std::string(text) : load().nfd(text);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    return load().canonicallyEqual(a, b);
}

bool isValidUTF8(std::string_view text) {
    return isASCII(text) || load().isValidUTF8(text);
}
std::u32string codePoints(std::string_view text) {
    return load().codePoints(text);
}
std::string fromCodePoints(std::u32string_view cps) {
    return load().fromCodePoints(cps);
}
void appendUTF8(std::string& out, char32_t c) {
    load().appendUTF8(out, c);
}

} // namespace lirm::Unicode
