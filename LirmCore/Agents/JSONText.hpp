#pragma once
// Edits JSON settings files of other programs as text. Their users keep comments, trailing
// commas, their own key order and indentation, so nothing is ever re-serialised: the whole
// text is checked with the JSON5 reader before and after an edit, the members along a key
// path are found with a small byte scanner, and new bytes are spliced into the old. Every
// byte outside the span an edit replaces, inserts or cuts stays as it was.
//
// The scanner reads only keys in double quotes: an object on the key path with an unquoted
// or single-quoted key fails with Failure::unreadable although the JSON5 reader accepts it.
//
// A byte order mark in front of the text is passed over and stays in front of the result;
// lines an edit adds end as the text's first line does (CR LF or LF).
//
// Texts are UTF-8 bytes; nothing here writes a file. Pure functions, safe on any thread.
#include "LirmCore/Support/Error.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lirm::JSONText {

class Failure : public Error {
public:
    enum class Kind { notObject, unreadable };

    // "\"<key>\" is not an object."; the key "root" names the top level.
    static Failure notObject(std::string_view key);
    // "The file is not valid JSON."
    static Failure unreadable();

    Kind kind() const { return kind_; }
    // The key of notObject; empty for unreadable.
    const std::string& key() const { return key_; }

private:
    Failure(Kind kind, std::string key, const std::string& message);
    Kind kind_;
    std::string key_;
};

// The members of the document's top-level object. A text that is empty or only white space
// gives an empty map. Fails with unreadable when the text is not a JSON5 document or its
// top-level value is not an object.
JSONValue::Object object(std::string_view text);

// The text with the member at the key path (outermost key first) set to `value`, JSON text
// inserted byte for byte. An existing member has only its value's bytes replaced (of a key
// given twice, the last); a missing one is added after the object's last member, with the
// missing objects of the rest of the path written around the value. An empty or blank text
// is edited as "{}\n"; an empty key path gives the text unchanged (a blank one as "{}\n").
// Fails with notObject when a key before the last names a value that is not an object (or,
// with the key "root", when the top-level "{" is not where the scanner looks: after space,
// tab, line feed, carriage return and comments only), and with unreadable when object()
// would refuse the text or the edited text, or the scanner cannot read an object on the
// path. A key that is not UTF-8 fails with the encoder's JSONError.
std::string set(const std::vector<std::string>& keyPath, std::string_view value, std::string_view text);

// The text without the member at the key path, every member of the innermost object under
// the last key cut together with its comma; the text unchanged when the path leads nowhere.
// Keys before the last are followed through their last occurrence. Fails as set does.
std::string remove(const std::vector<std::string>& keyPath, std::string_view text);

} // namespace lirm::JSONText
