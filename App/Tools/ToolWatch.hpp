#pragma once
// The tool watch: 60 s after start, and then 21,600 s after the end of each pass, it reads the
// installed versions (refreshTools) and the newest ones (refreshLatest) and, while
// "autoUpdateTools" is on, updates silently, one after another, every tool of
// ToolCenter::updates whose update is not a major one, as the application.
//
// start() returns at once; the start-up chain calls it once. The waits run on the tool
// center's clock (boot time for the real one, so a suspend counts). The watch holds the hub
// without owning it and ends once the hub is gone. Main thread only.
#include <chrono>

namespace lirm {

class AppServices;

namespace ToolWatch {

inline constexpr std::chrono::seconds firstDelay{60};
inline constexpr std::chrono::seconds passInterval{21'600};

void start(AppServices& hub);

} // namespace ToolWatch

} // namespace lirm
