#include "App/Desktop/TrayIcon.hpp"

#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <filesystem>

namespace lirm {

namespace fs = std::filesystem;

TrayIcon::TrayIcon(std::function<void()> showWindow, std::function<void()> quit, QObject* parent)
    : QObject(parent), icon_(std::make_unique<QSystemTrayIcon>()) {
    const QString name = QString::fromUtf8(LirmPaths::bundleIdentifier().data(),
                                           static_cast<qsizetype>(LirmPaths::bundleIdentifier().size()));
    icon_->setIcon(QIcon::fromTheme(name, QIcon(iconFile())));
    icon_->setToolTip(QStringLiteral("Lirm"));
    show_ = new QAction(QStringLiteral("Show Lirm"), this);
    quit_ = new QAction(QStringLiteral("Quit Lirm"), this);
    connect(show_, &QAction::triggered, this, [showWindow] { showWindow(); });
    connect(quit_, &QAction::triggered, this, [quit] { quit(); });
    // A plain click shows the window; the context click opens the menu by itself.
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [showWindow](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
                    showWindow();
                }
            });
    // A menu is a widget; without the widgets application (the tests' runner) the
    // icon has its actions and no menu.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        menu_ = std::make_unique<QMenu>();
        menu_->addAction(show_);
        menu_->addSeparator();
        menu_->addAction(quit_);
        icon_->setContextMenu(menu_.get());
    }
}

TrayIcon::~TrayIcon() {
    // The icon goes before the menu it refers to.
    icon_.reset();
}

void TrayIcon::setVisible(bool visible) {
    icon_->setVisible(visible);
}

bool TrayIcon::isVisible() const {
    return icon_->isVisible();
}

QString TrayIcon::iconFile() {
    const fs::path resources = ResourceFolder::root();
    const std::string file = std::string(LirmPaths::bundleIdentifier()) + ".svg";
    // Installed: <prefix>/share/lirm beside <prefix>/share/icons.
    fs::path icon = resources.filename() == "lirm"
                        ? resources.parent_path() / "icons/hicolor/scalable/apps" / file
                        : resources / "icons" / file;
    return QString::fromStdString(icon.string());
}

} // namespace lirm
