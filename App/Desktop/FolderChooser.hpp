#pragma once
// The one folder chooser of the window: QML's FolderDialog, which is the desktop's own
// dialog where the platform theme offers one (GNOME's, KDE's, the portal's) and else a
// dialog drawn in the window in the application's palette, never Qt's light widget
// dialog inside a dark window. It opens in `start` when that is a folder, else in the
// home folder: the process's working folder is arbitrary for an application started
// from a menu or the session. Not modal on a loop of its own: `chosen` gets the folder
// (never an empty path) once the user picked one. Main thread only.
#include <QString>

#include <functional>

class QObject;

namespace lirm::FolderChooser {

struct Request {
    QString title;
    // The accept button's text; empty keeps the dialog's own.
    QString accept;
    // Where the chooser opens, when it names an existing folder.
    QString start;
};

// Opens the chooser over the window that has the keyboard (else the first one shown);
// the answer goes to `chosen` while `context` lives. Returns the dialog, which deletes
// itself once answered, or nullptr where no window is shown to hold it.
QObject* open(QObject* context, const Request& request, std::function<void(const QString&)> chosen);

// The folder a chooser for `start` opens in: `start` when it is a folder, else home.
QString startFolder(const QString& start);

} // namespace lirm::FolderChooser
