#pragma once
// Text from outside the application (a file's keys and values, a folder's name, an env
// file's preview, a CLI's identity) as it may be printed on a terminal: nothing in it
// can move the cursor, change colours, set the window title or end the line.
//
// Valid UTF-8 stays as it is, non-ASCII letters included. Tab, line feed and carriage
// return become \t, \n and \r; every other C0 control, DEL and ESC become \xNN (ESC is
// \x1B); C1 controls (U+0080 to U+009F) become \u0080 … \u009F; a byte that is not part
// of valid UTF-8 becomes \xNN. Backslashes stay as they are. Pure; safe from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

std::string printableText(std::string_view text);

// Each line made printable, then joined with line feeds: the answer's own line breaks
// stay, any inside a line are escaped.
std::string printableLines(const std::vector<std::string>& lines);

} // namespace lirm
