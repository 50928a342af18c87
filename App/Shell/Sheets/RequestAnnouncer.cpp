/*
 * Tells the user about a new approval or secret prompt through a desktop notification, if the hub
 * has a notifier, and by drawing attention to the window. install() puts one callback into each
 * center, replacing what onNew held before.
 */
#include "App/Shell/Sheets/RequestAnnouncer.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Desktop/DesktopNotifier.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Sheets/SheetText.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace lirm::RequestAnnouncer {

namespace {

bool isMain(const QWindow* window) {
    return window->type() == Qt::Window && window->transientParent() == nullptr;
}

void showWithoutFocus(AppServices& hub) {
    // The list of windows belongs to QGuiApplication, so a plain QCoreApplication skips it.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (isMain(window) && window->isVisible()) {
                // Zero means the alert lasts until the window becomes active.
                window->alert(0);
                return;
            }
        }
    }
    // Nothing shows the sheet otherwise (the window was closed to the tray).
    hub.bringToFront(false);
}

void announce(AppServices& hub, const std::string& title, const char* body) {
    if (const auto& notifier = hub.notifier()) {
        notifier->notify(SheetText::line(title, Masker()), body);
    }
    showWithoutFocus(hub);
}

} // namespace

void install(AppServices& hub) {
    // The callbacks hold a guarded pointer, so one that runs after the hub is gone does nothing.
    QPointer<AppServices> weak(&hub);
    hub.approvals().onNew = [weak] {
        if (weak && !weak->approvals().pending().empty()) {
            announce(*weak, weak->approvals().pending().back().title, approvalBody);
        }
    };
    hub.prompts().onNew = [weak] {
        if (weak && !weak->prompts().pending().empty()) {
            announce(*weak, weak->prompts().pending().back().title, promptBody);
        }
    };
}

} // namespace lirm::RequestAnnouncer
