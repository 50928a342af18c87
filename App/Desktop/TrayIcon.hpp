#pragma once
// The icon in the desktop's system tray, with its small menu: "Show Lirm" brings
// the main window to the front, "Quit Lirm" quits. A click on the icon itself
// shows the window too. Built hidden; AppPresence decides when it shows.
//
// Main thread only; needs the widgets application object (the menu is a QMenu).
#include <QObject>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace lirm {

class TrayIcon : public QObject {
    Q_OBJECT

public:
    TrayIcon(std::function<void()> showWindow, std::function<void()> quit, QObject* parent = nullptr);
    ~TrayIcon() override;

    void setVisible(bool visible);
    bool isVisible() const;

    QAction* showAction() const { return show_; }
    QAction* quitAction() const { return quit_; }

    // The application's icon: from the icon theme where it is installed, else the
    // file beside the resources (share/icons of the prefix, or the source tree's).
    static QString iconFile();

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* show_ = nullptr;
    QAction* quit_ = nullptr;
};

} // namespace lirm
