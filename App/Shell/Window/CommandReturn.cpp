/*
 * An event filter on the application object looks at key presses on their way to a window, asks
 * isTerminal() about the focused object and rewritten() about the key, and sends a plain Return in
 * place of a qualifying press. start() must run after the application object is made.
 */
#include "App/Shell/Window/CommandReturn.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QWindow>

namespace lirm::CommandReturn {

namespace {

class Filter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // Windows get the key first and hand it to the focused item; rewriting it there
        // lets it reach every item as the plain key.
        if (event->type() != QEvent::KeyPress || !receiver->isWindowType()) {
            return false;
        }
        auto* window = static_cast<QWindow*>(receiver);
        if (isTerminal(window->focusObject())) {
            return false;
        }
        std::unique_ptr<QKeyEvent> plain = rewritten(*static_cast<QKeyEvent*>(event));
        if (!plain) {
            return false;
        }
        // The replacement passes through this same filter again, but it has no Ctrl, so
        // rewritten() gives none and it goes on to the window. Returning true drops the original,
        // which would otherwise arrive as well.
        QCoreApplication::sendEvent(receiver, plain.get());
        return true;
    }
};

Filter* installed = nullptr;

} // namespace

std::unique_ptr<QKeyEvent> rewritten(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)) {
        return nullptr;
    }
    // Only these four modifiers count, so Ctrl with the keypad's Enter qualifies although Qt also
    // sets KeypadModifier, while Ctrl+Shift+Return does not.
    const Qt::KeyboardModifiers counted =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (counted != Qt::ControlModifier) {
        return nullptr;
    }
    return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                                       event.isAutoRepeat(), static_cast<quint16>(event.count()));
}

bool isTerminal(const QObject* focus) {
    for (const QObject* each = focus; each;) {
        if (each->inherits("lirm::TerminalScreenItem") || each->property("lirmTerminal").toBool()) {
            return true;
        }
        // Climbs from a Qt Quick item to its visual parent, which may differ from its QObject
        // parent; other objects use the latter. A null focus skips the loop and counts as no
        // terminal.
        const auto* item = qobject_cast<const QQuickItem*>(each);
        each = item ? static_cast<const QObject*>(item->parentItem()) : each->parent();
    }
    return false;
}

void start() {
    if (installed || !QCoreApplication::instance()) {
        return;
    }
    // The application owns the filter as its child.
    installed = new Filter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}

} // namespace lirm::CommandReturn
