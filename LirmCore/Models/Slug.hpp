#pragma once
// Slugs: the lower-case, dash-separated identifiers of platforms, account names, generated
// variable sets and key files, made from whatever a person or an agent typed.
#include <string>
#include <string_view>

namespace lirm::Slug {

// Lower-cases the text (full Unicode mapping), keeps ASCII letters and digits, and turns
// every run of anything else into one "-". Never begins or ends with "-"; may be empty,
// which callers must treat as "no usable name". Holds only a-z, 0-9 and "-", so a slug is
// always safe as a file-name component and can never carry a NUL.
std::string make(std::string_view text);

} // namespace lirm::Slug
