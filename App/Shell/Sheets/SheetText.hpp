#pragma once
// Text from a request (a title, a reason, a command line, a folder), as an
// approval or secret-prompt sheet may show it: every known secret masked, then
// nothing left that could hide or reorder what the user approves. Controls
// are escaped as on a terminal (printableText), and so are the invisible
// marks that reorder text direction, since a reversed run could show one
// command while another waits.
#include "LirmCore/Mask/Masker.hpp"

#include <QCoro/QCoroTask>
#include <string>
#include <string_view>

namespace lirm {

class AppModel;

namespace SheetText {

// One line: line breaks too are escaped.
std::string line(std::string_view text, const Masker& masker);
// Several lines: the line feeds stay, everything else as line().
std::string lines(std::string_view text, const Masker& masker);

// Every credential and secret variable value the vault holds for the model's
// records, read off the main thread; a value that cannot be read is left
// out. Never throws.
QCoro::Task<Masker> knownSecrets(const AppModel& model);

} // namespace SheetText

} // namespace lirm
