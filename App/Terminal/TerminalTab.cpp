/*
 * Builds a tab around an engine and a delegate that are its children and so are deleted with it,
 * and brings the process's end to one place. The engine's exit signal reaches the delegate, which
 * calls finish; that updates the state, emits the change signals and then runs the hooks. A hook
 * must be set before finish runs, since one set later is not called.
 */
#include "App/Terminal/TerminalTab.hpp"

#include "App/Log/AppLog.hpp"

#include <QApplication>
#include <QQmlEngine>
#include <utility>

namespace lirm {

LirmTerminalDelegate::LirmTerminalDelegate(QObject* parent)
    : QObject(parent), beep([] { QApplication::beep(); }) {}

void LirmTerminalDelegate::processTerminated(std::optional<std::int32_t> exitCode) {
    if (tab) {
        tab->finish(exitCode);
    }
}

void LirmTerminalDelegate::bell(TerminalEngine::BellStyle style) {
    // An emptied beep function is skipped, because calling an empty std::function throws.
    if ((style == TerminalEngine::BellStyle::sound || style == TerminalEngine::BellStyle::soundAndVisual) &&
        beep) {
        beep();
    }
}

TerminalTab::TerminalTab(std::string title, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid()), title_(std::move(title)) {
    // How the terminal looks (font, colours, caret) belongs to the item that paints it.
    view_ = new TerminalEngine(TerminalEngine::defaultRows, TerminalEngine::defaultColumns, this);
    delegate_ = new LirmTerminalDelegate(this);
    delegate_->tab = this;
    LirmTerminalDelegate* delegate = delegate_;
    connect(view_, &TerminalEngine::processExited, delegate_, [delegate](const TerminalExit& exit) {
        // A signal leaves no exit code of the process's own.
        delegate->processTerminated(exit.code ? std::optional<std::int32_t>(*exit.code) : std::nullopt);
    });
    connect(view_, &TerminalEngine::bellRang, delegate_, &LirmTerminalDelegate::bell);
}

TerminalScreenItem* TerminalTab::screen() const {
    if (screen_ == nullptr) {
        // Owned by the tab, not by the view that shows it: a view that goes away (the dock
        // hidden) must leave the item, its scroll position and its selection alive.
        screen_ = new TerminalScreenItem();
        // This sets the QObject parent, which governs deletion; the visual parent item stays unset
        // until a view adopts the item.
        screen_->setParent(const_cast<TerminalTab*>(this));
        QQmlEngine::setObjectOwnership(screen_, QQmlEngine::CppOwnership);
        screen_->setTerminal(view_);
    }
    return screen_;
}

void TerminalTab::setTitle(std::string title) {
    if (title != title_) {
        title_ = std::move(title);
        emit titleChanged();
    }
}

void TerminalTab::onExitLater(QPointer<QObject> owner, LaterExitHook finish) {
    QPointer<TerminalTab> self(this);
    onExit = [owner, self, finish = std::move(finish)](std::optional<std::int32_t> code) {
        // The owner is also the context object of the queued call, so it must be alive here.
        if (!owner) {
            return;
        }
        QMetaObject::invokeMethod(
            owner.data(),
            [owner, self, finish, code] {
                // The tab may be gone by the time this runs, so the hook has to test its pointer
                // for null.
                if (owner) {
                    finish(code, self);
                }
            },
            Qt::QueuedConnection);
    };
}

void TerminalTab::finish(std::optional<std::int32_t> code) {
    if (!running_) {
        return;
    }
    // Cleared before any signal or hook runs, so a nested call to finish returns at once.
    running_ = false;
    exitCode_ = code;
    emit runningChanged();
    // Without a code the property stays empty, so there is no change to announce.
    if (code) {
        emit exitCodeChanged();
    }
    AppLog::write("INFO",
                  "terminal \"" + title_ + "\" exited " + (code ? std::to_string(*code) : "by signal"));
    if (onExit) {
        onExit(code);
    }
    if (onFinished) {
        onFinished(*this, code);
    }
}

std::string TerminalTab::bannerLine(std::string_view text) {
    std::string line = "\r\n\x1b[1;36m[lirm]\x1b[0m ";
    // "a\nb" becomes "a\r\nb": a bare line feed moves down without returning to the first column.
    for (char c : text) {
        if (c == '\n') {
            line += "\r\n";
        } else {
            line += c;
        }
    }
    line += "\r\n";
    return line;
}

void TerminalTab::writeBanner(std::string_view text) {
    view_->feed(bannerLine(text));
}

QString TerminalTab::qmlId() const {
    return id_.toString(QUuid::WithoutBraces);
}

QString TerminalTab::qmlTitle() const {
    return QString::fromStdString(title_);
}

QVariant TerminalTab::qmlExitCode() const {
    // An invalid QVariant reads as undefined in QML, which keeps "no code" distinct from exit code
    // 0.
    return exitCode_ ? QVariant(*exitCode_) : QVariant();
}

} // namespace lirm
