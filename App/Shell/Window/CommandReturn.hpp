#pragma once
// Ctrl+Return as a plain Return outside terminals: a sheet's text field then
// submits with the keys a terminal user reaches for. A key press of Return or the
// keypad's Enter whose modifiers, of Shift, Ctrl, Alt and Meta, are Ctrl alone is
// delivered instead as Return without modifiers (text "\r", the same repeat flag),
// unless the item with keyboard focus is a terminal view (a TerminalScreenItem, or
// an item whose "lirmTerminal" property is true) or inside one. Other keys pass.
//
// Main thread only.
#include <QKeyEvent>
#include <QObject>
#include <memory>

namespace lirm::CommandReturn {

// The plain Return that stands for this key press; none when it does not qualify.
std::unique_ptr<QKeyEvent> rewritten(const QKeyEvent& event);
// True for a terminal view or an item inside one.
bool isTerminal(const QObject* focus);

// Installs the application-wide filter once; later calls do nothing. Needs the
// application object.
void start();

} // namespace lirm::CommandReturn
