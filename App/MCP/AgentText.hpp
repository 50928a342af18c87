#pragma once
// Text an AI agent supplies (titles, reasons, keys, display names, folder words) as it
// may stand in an approval sheet or an activity entry: it cannot break the line it sits
// on, start a new one or turn the rest of the line around, so an agent cannot make its
// request look like lines the application wrote.
//
// As printableText (tab, line feed and carriage return as \t, \n, \r; the other C0
// controls, DEL and invalid bytes as \xNN; C1 controls as \uNNNN), and in addition the
// Unicode line and paragraph separators (U+2028, U+2029) and the bidirectional
// embedding, override and isolate controls (U+202A to U+202E, U+2066 to U+2069) as
// \uNNNN. Everything else, non-ASCII letters included, stays. Pure; any thread.
#include <string>
#include <string_view>

namespace lirm::AgentText {

std::string escaped(std::string_view text);

} // namespace lirm::AgentText
