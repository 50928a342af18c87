// A revealed secret on the clipboard: marked for clipboard managers, and wiped when its
// time is up unless the user copied something else meanwhile.
#include "App/Views/Design/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace lirm {
namespace {

TEST(ClipboardSecret, IsMarkedSensitiveAndWipedLaterOnlyWhenUnchanged) {
    Clipboard* clipboard = Clipboard::create(nullptr, nullptr);
    QClipboard* system = QGuiApplication::clipboard();

    clipboard->setSecret(QStringLiteral("s3cret-value"));
    const QMimeData* data = system->mimeData(QClipboard::Clipboard);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "s3cret-value");
    EXPECT_EQ(data->data(QString::fromLatin1(Clipboard::secretHintFormat)), "secret");
    EXPECT_TRUE(clipboard->secretTimer().isActive());
    EXPECT_EQ(clipboard->secretTimer().intervalAsDuration(), Clipboard::secretLifetime);
    clipboard->expireSecret();
    EXPECT_EQ(system->text(QClipboard::Clipboard), "");
    EXPECT_FALSE(clipboard->secretTimer().isActive());

    // Copied over before the time was up: the user's own text stays.
    clipboard->setSecret(QStringLiteral("s3cret-value"));
    clipboard->setText(QStringLiteral("a note"));
    clipboard->expireSecret();
    EXPECT_EQ(system->text(QClipboard::Clipboard), "a note");
    EXPECT_TRUE(system->mimeData(QClipboard::Clipboard)->data(QString::fromLatin1(Clipboard::secretHintFormat)).isEmpty());
}

} // namespace
} // namespace lirm
