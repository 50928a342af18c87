#pragma once
// Registers the QML module "Lirm" with its C++ types (Palette, Typo, the layouts, the
// icon). The registration that Qt generates lives in the static library LirmApp, where
// a linker drops it unless something refers to it: every program that loads the views
// calls this once before its first QML engine.
namespace lirm {

void registerQmlTypes();

} // namespace lirm
