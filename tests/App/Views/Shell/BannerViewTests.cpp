// The banner line as the window shows it, with texts the application really sets: the
// first line stands on the icon's and the Dismiss button's centre line, and the strip
// keeps one margin above the first line and below the last, whether the text fits one
// line or wraps. With
// LIRM_SCREENSHOTS set, it is also rendered as banner-<appearance>.png.
#include "App/Views/QmlViewTest.hpp"

#include <QQuickItem>
#include <QRectF>
#include <gtest/gtest.h>

#include <cmath>

namespace lirm::test {
namespace {

class BannerViewTest : public QmlViewTest {};

TEST_F(BannerViewTest, TheFirstLineSharesTheIconsCentreLineInAStripThatFitsItAndRendersInBothAppearances) {
    struct Case {
        QString text;
        int width;
        int lines;
    };
    const std::vector<Case> cases{
        {QStringLiteral("Lirm stopped unexpectedly last time. Details: Help \u2192 Show Lirm Log."), 900, 1},
        {QStringLiteral("Server failed: cannot bind /home/user/.local/share/Lirm/lirm.sock: Address already in use. "
                        "Another program may be holding the socket; quit it and start Lirm again."),
         700, 2},
        {QStringLiteral("LIRM-KEY is not a valid variable name."), 420, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QObject* root = show(QStringLiteral("Column { width: %1; BannerView { objectName: \"banner\"; width: parent.width; "
                                            "text: %2 } }")
                                 .arg(c.width)
                                 .arg(QStringLiteral("\"%1\"").arg(c.text)),
                             {c.width, 160});
        ASSERT_NE(root, nullptr);
        settle(50);
        QQuickItem* banner = findItem(QStringLiteral("banner"));
        QQuickItem* message = findItem(QStringLiteral("bannerText"));
        QQuickItem* icon = findItem(QStringLiteral("bannerIcon"));
        QQuickItem* dismiss = findItem(QStringLiteral("bannerDismiss"));
        ASSERT_TRUE(banner && message && icon && dismiss);
        EXPECT_EQ(message->property("lineCount").toInt(), c.lines);
        // Where the glyphs are, not where the item is: the first line's top to the last's bottom.
        QRectF first;
        QRectF last;
        QMetaObject::invokeMethod(message, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
        QMetaObject::invokeMethod(message, "positionToRectangle", Q_RETURN_ARG(QRectF, last),
                                  Q_ARG(int, static_cast<int>(c.text.size())));
        const double top = message->mapToItem(banner, first.topLeft()).y();
        const double firstMiddle = message->mapToItem(banner, first.center()).y();
        const double bottom = message->mapToItem(banner, last.bottomLeft()).y();
        const auto middle = [&](QQuickItem* item) { return item->mapToItem(banner, QPointF(0, item->height() / 2)).y(); };
        EXPECT_LE(std::abs(firstMiddle - middle(icon)), 1.0) << "first line " << top << "-" << first.height();
        EXPECT_LE(std::abs(firstMiddle - middle(dismiss)), 1.0);
        EXPECT_NEAR(banner->height() - bottom, top, 1.0) << "the margin below the last line";
        // No taller than the lines and a margin that clears the button: a one-line strip
        // is the button's height plus its padding.
        EXPECT_LE(top, (dismiss->height() - first.height()) / 2 + 6 + 1);
        if (&c != &cases.back()) {
            const std::string name = c.lines == 1 ? "banner-" : "banner-wrapped-";
            eachAppearance([&](const std::string& appearance) { screenshot(name + appearance); });
        }
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm::test
