// Text drawn on a coloured fill takes the palette's contrast rule, as the buttons do: the
// sidebar's badge and the setup wizard's step markers, in both appearances, where plain
// white on the lighter dark-appearance fills would fall below a readable contrast.
#include "App/Views/Design/Palette.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QColor>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <functional>

namespace lirm::test {
namespace {

class LabelContrastView : public QmlViewTest {};

TEST_F(LabelContrastView, LabelsOnFillsFollowTheContrastRule) {
    ASSERT_NE(show(QStringLiteral(R"(Column { width: 300
        NavRow { objectName: "nav"; width: 200; title: "Activity"; badge: 3 }
        WizardStep { objectName: "usable"; width: 280; number: 1; title: "Install" }
        WizardStep { objectName: "done"; width: 280; number: 2; title: "Log in"; done: true }
    })"),
                   {320, 200}),
              nullptr);
    // Depth-first search from the item named `parent`, itself included, through the visual tree.
    // The null check on the back of the stack covers a `findItem` that found nothing: the loop is
    // then skipped and the result is nullptr. Children are pushed in order and popped from the
    // end, so the last child's subtree is searched first; that matters when more than one item
    // matches.
    const auto below = [&](const QString& parent, const std::function<bool(QQuickItem*)>& match) -> QQuickItem* {
        std::vector<QQuickItem*> pending{findItem(parent)};
        while (!pending.empty() && pending.back() != nullptr) {
            QQuickItem* next = pending.back();
            pending.pop_back();
            if (match(next)) {
                return next;
            }
            const QList<QQuickItem*> children = next->childItems();
            pending.insert(pending.end(), children.begin(), children.end());
        }
        return nullptr;
    };
    const auto named = [](const char* name) { return [name](QQuickItem* item) { return item->objectName() == name; }; };
    // `isVisible` is also false when a parent is hidden, so the search passes over icons that are
    // not on screen.
    const auto visibleIcon = [](QQuickItem* item) { return item->inherits("lirm::SymbolIcon") && item->isVisible(); };
    Palette& palette = *Palette::shared();
    eachAppearance([&](const std::string& appearance) {
        SCOPED_TRACE(appearance);
        QQuickItem* badge = below(QStringLiteral("nav"), named("badge"));
        QQuickItem* number = below(QStringLiteral("usable"), named("stepNumber"));
        QQuickItem* marker = below(QStringLiteral("done"), named("stepMarker"));
        // Inside a lambda a failed ASSERT leaves only the lambda, so the other appearance is still
        // checked.
        ASSERT_TRUE(badge && number && marker);
        // `value(0)` gives nullptr for a badge without children, which the ASSERT below catches.
        QQuickItem* badgeText = badge->childItems().value(0);
        QQuickItem* check = below(QStringLiteral("done"), visibleIcon);
        ASSERT_TRUE(badgeText && check);
        // The expected colours are asked of the palette inside the body, after the scheme was
        // switched, so each appearance is held against its own fills.
        EXPECT_EQ(badgeText->property("color").value<QColor>(), palette.labelOn(palette.orange()));
        EXPECT_EQ(number->property("color").value<QColor>(), palette.labelOn(palette.accent()));
        EXPECT_EQ(check->property("color").value<QColor>(), palette.labelOn(palette.green()));
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm::test
