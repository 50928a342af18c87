// The onboarding as the window shows it on an empty home: a click on a found CLI's row
// unticks it and a second click ticks it again, so a tool can be left out at first run.
#include "App/Views/QmlViewTest.hpp"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <filesystem>

namespace lirm::test {
namespace {

class OnboardingView : public QmlViewTest {};

TEST_F(OnboardingView, AClickOnAFoundToolTogglesItsTick) {
    const std::filesystem::path bin = home.path() / ".local/bin";
    std::filesystem::create_directories(bin);
    writeFile(bin / "gh", "#!/bin/sh\necho \"gh 2.0.0\"\n");
    std::filesystem::permissions(bin / "gh", std::filesystem::perms(0755));

    QObject* view = show(QStringLiteral("OnboardingView {}"), {900, 640});
    ASSERT_NE(view, nullptr);
    QObject* flow = view->property("model").value<QObject*>();
    ASSERT_NE(flow, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !flow->property("scanning").toBool() && findItem(QStringLiteral("found-github")); }));
    settle(100);
    const auto picked = [&] { return flow->property("mainLabel").toString(); };
    EXPECT_EQ(picked(), "Add 1 tool");
    click(findItem(QStringLiteral("found-github")));
    EXPECT_EQ(picked(), "Continue");
    click(findItem(QStringLiteral("found-github")));
    EXPECT_EQ(picked(), "Add 1 tool");
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm::test
