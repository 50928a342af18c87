/*
 * Finds the first grapheme cluster of a name with ICU and upper-cases it, offered to QML as a
 * shared singleton.
 */
#include "App/Views/Design/MonogramText.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <QJSEngine>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace lirm {

QString monogramLetter(const QString& name) {
    if (name.isEmpty()) {
        return {};
    }
    // A read-only alias of the name's UTF-16 buffer, not a copy, so the name must outlive it;
    // false says that no terminating NUL is promised.
    const icu::UnicodeString text(false, reinterpret_cast<const UChar*>(name.utf16()),
                                  static_cast<int32_t>(name.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU gives no boundary, the whole name is used.
    qsizetype end = name.size();
    if (U_SUCCESS(status) && characters) {
        characters->setText(text);
        characters->first();
        // The boundary counts UTF-16 units, as QString does: "e" plus a combining accent gives 2.
        const int32_t next = characters->next();
        if (next != icu::BreakIterator::DONE) {
            end = next;
        }
    }
    // The system's one upper-casing (ICU, root locale, full mapping).
    return QString::fromStdString(Unicode::uppercased(name.left(end).toStdString()));
}

MonogramText* MonogramText::create(QQmlEngine*, QJSEngine*) {
    static MonogramText* shared = new MonogramText();
    QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
    return shared;
}

} // namespace lirm
