// Keyboard focus shows where it is: Tab walks through a button, a segment, a dialog
// switch and an action-list entry, and each draws the accent ring just outside its
// edge while it holds the focus, and no ring once the focus moved on.
#include "App/Views/Design/Palette.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QImage>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <cmath>

namespace lirm::test {
namespace {

class FocusRingView : public QmlViewTest {
protected:
    // The pixel two outside the left edge of `item`, halfway down: inside the halo.
    QColor besideLeftEdge(const QQuickItem* item) {
        const QPointF at = item->mapToScene(QPointF(-2, item->height() / 2));
        const QImage image = window->grabWindow();
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(static_cast<int>(at.x() * ratio), static_cast<int>(at.y() * ratio));
    }
    static double distance(const QColor& a, const QColor& b) {
        return std::hypot(a.redF() - b.redF(), a.greenF() - b.greenF(), a.blueF() - b.blueF());
    }
};

TEST_F(FocusRingView, TabShowsTheAccentRingOnTheFocusedControlOnly) {
    ASSERT_NE(show(QStringLiteral(R"(Item { Column {
        x: 40; y: 40; spacing: 24; width: 400
        LirmButton { objectName: "button"; text: "Save" }
        SegmentedChoice { objectName: "segments"; options: [{value: "a", label: "One"}, {value: "b", label: "Two"}] }
        DialogSwitch { objectName: "switch"; width: 300; title: "Ask first" }
        ActionListRow { objectName: "entry"; width: 300; item: ({title: "Edit…", icon: "key.fill"}) }
    } })"),
                   {520, 400}),
              nullptr);
    // The first segment: a Repeater's delegate, found through the items.
    QQuickItem* segment = nullptr;
    std::vector<QQuickItem*> pending{findItem(QStringLiteral("segments"))};
    while (segment == nullptr && !pending.empty() && pending.back() != nullptr) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (next->inherits("QQuickAbstractButton")) {
            segment = next;
        }
        const QList<QQuickItem*> children = next->childItems();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    ASSERT_NE(segment, nullptr);
    const std::vector<QQuickItem*> order{findItem(QStringLiteral("button")), segment,
                                         findItem(QStringLiteral("switch")), findItem(QStringLiteral("entry"))};
    const QColor accent = Palette::shared()->property("accent").value<QColor>();
    std::vector<QColor> unfocused;
    for (const QQuickItem* item : order) {
        ASSERT_NE(item, nullptr);
        unfocused.push_back(besideLeftEdge(item));
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]->objectName().toStdString());
        // The second segment comes between the first and the switch.
        for (int tabs = 0; tabs < 3 && !order[i]->hasActiveFocus(); ++tabs) {
            key(Qt::Key_Tab);
        }
        settle(250);
        ASSERT_TRUE(order[i]->hasActiveFocus());
        const QColor ring = besideLeftEdge(order[i]);
        EXPECT_GT(distance(ring, unfocused[i]), 0.03) << "a ring shows";
        EXPECT_LT(distance(ring, accent), distance(unfocused[i], accent)) << "in the accent colour";
        if (i > 0) {
            EXPECT_LT(distance(besideLeftEdge(order[i - 1]), unfocused[i - 1]), 0.01) << "the last ring is gone";
        }
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm::test
