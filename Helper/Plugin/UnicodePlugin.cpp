// The module that carries ICU for the helper: the real Unicode functions of the
// core, handed out as one table.
#include "Helper/Support/UnicodeFunctions.hpp"
#include "LirmCore/Support/Unicode.hpp"

namespace {

const lirm::UnicodeFunctions table{
    sizeof(lirm::UnicodeFunctions),
    &lirm::Unicode::lowercased,
    &lirm::Unicode::uppercased,
    &lirm::Unicode::equalsIgnoringCase,
    &lirm::Unicode::isBlank,
    &lirm::Unicode::trimmedBlanks,
    &lirm::Unicode::isLetter,
    &lirm::Unicode::isNumber,
    &lirm::Unicode::isMark,
    &lirm::Unicode::isWhitespace,
    &lirm::Unicode::characterCount,
    &lirm::Unicode::nfc,
    &lirm::Unicode::nfd,
    &lirm::Unicode::canonicallyEqual,
    &lirm::Unicode::isValidUTF8,
    &lirm::Unicode::codePoints,
    &lirm::Unicode::fromCodePoints,
    &lirm::Unicode::appendUTF8,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const lirm::UnicodeFunctions* lirm_unicode_functions() {
    return &table;
}
