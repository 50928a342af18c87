#pragma once
// Shows a file or folder in the desktop's file manager, selected in its parent folder
// (org.freedesktop.FileManager1.ShowItems). Where no file manager answers, a folder opens
// itself and a file opens the folder that holds it. Returns at once; main thread only.
#include <QString>

namespace lirm::FileManager {

void show(const QString& path);

} // namespace lirm::FileManager
