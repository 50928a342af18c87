/*
 * Renders the whole gallery page in software under two schemes and at two widths, and requires
 * that Qt logs nothing above info level meanwhile. A message handler installed for the length of
 * the test copies such messages into file-level state, which the test reads once the engine is
 * gone. Because that state is shared, only one collector may be alive at a time.
 */
#include "App/Views/Design/Palette.hpp"
#include "App/Views/Gallery/GalleryWindow.hpp"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace lirm;

namespace {

std::mutex messagesLock;
std::vector<std::string> messages;
QtMessageHandler previous = nullptr;

// Qt may call the handler from any thread, hence the lock; it is released before the message goes
// on to the earlier handler.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::lock_guard lock(messagesLock);
        messages.push_back(message.toStdString());
    }
    previous(type, context, message);
}

// Collects every warning while it lives.
class WarningCollector {
public:
    WarningCollector() {
        messages.clear();
        previous = qInstallMessageHandler(collect);
    }
    ~WarningCollector() { qInstallMessageHandler(previous); }
    std::vector<std::string> warnings() const {
        std::lock_guard lock(messagesLock);
        return messages;
    }
};

} // namespace

// Every component in each state, both appearances, a wide and a narrow window: any warning
// (a binding loop, a missing property, a layout that does not settle) fails.
TEST(Gallery, RendersWithoutAnyWarning) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    WarningCollector collector;
    {
        // The engine has a block of its own, so warnings logged while it is torn down count too.
        QQmlApplicationEngine engine;
        QQuickWindow* window = Gallery::load(engine);
        ASSERT_NE(window, nullptr);
        window->show();
        for (Palette::Scheme scheme : {Palette::Scheme::Light, Palette::Scheme::Dark}) {
            Palette::shared()->setScheme(scheme);
            for (int width : {900, 520}) {
                window->setWidth(width);
                const QImage page = Gallery::renderPage(*window);
                EXPECT_EQ(page.width(), width);
                EXPECT_GT(page.height(), 2000);
            }
        }
        // The palette is shared by the whole process, so the forced scheme must not leak into
        // later tests.
        Palette::shared()->setScheme(Palette::Scheme::System);
    }
    EXPECT_EQ(collector.warnings(), std::vector<std::string>{});
}
