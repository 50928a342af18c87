// The Accounts page, its account cards and its sheets as the window shows them: the real
// QML over the test hub, offscreen. The action list closes before the chosen entry runs;
// Escape and disabled entries run nothing, and a click reaches the entry it lands on; the remove confirmation's Return obeys the
// button's enabled state; showing the page stores nothing. With LIRM_SCREENSHOTS set,
// the action list is also rendered as sheet-action-list-<appearance>.png.
#include "App/Model/AppServices.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QQuickItem>
#include <gtest/gtest.h>

namespace lirm {
namespace {

// Looks items up by object name below the window's content item, so the tests depend on the names
// set in the QML and not on its layout.
class AccountsViewTest : public test::QmlViewTest {
protected:
    // A derived destructor runs before the base fixture's members are destroyed, so the hub is
    // still alive during this wait. Without a window no view was shown, and there is nothing to
    // wait for.
    ~AccountsViewTest() override {
        // The sections' lookups run in the background; let them end before the hub goes.
        if (window) {
            test::spinUntil([&] { return !hub().detector().refreshing(); });
        }
    }

    // Repeaters' delegates are found by the visual tree, not the object tree.
    static QQuickItem* findItem(QQuickItem* under, const QString& name) {
        // Searches depth first and returns the first match, checking a child before its own
        // descendants. With two items of one name, the earlier in this order wins; no match gives
        // null.
        for (QQuickItem* child : under->childItems()) {
            if (child->objectName() == name) {
                return child;
            }
            if (QQuickItem* found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    // Gives null both when there is no window and when no item has the name, so check the result
    // before using it.
    QQuickItem* item(const char* name) const {
        return window ? findItem(window->contentItem(), QString::fromLatin1(name)) : nullptr;
    }

    // The assertion leaves only this helper when the item is missing; the calling test is marked
    // as failed but runs on.
    void clickOn(const char* name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        click(target);
    }
};

class ActionListSheetView : public AccountsViewTest {
protected:
    // The sheet collects each chosen action in its own "picked" property, which the tests read
    // back. The entries cover a plain, a disabled, an undetailed and a destructive one. A null
    // result means the sheet could not be shown, so callers assert on it first.
    QObject* showList() {
        QObject* sheet = show(QStringLiteral(R"(ActionListSheet {
            property var picked: []
            onChosen: action => picked = picked.concat([action])
            title: "GitHub"
            subtitle: "gh"
            items: [
                {itemId: "1", action: "apiKey", icon: "key.fill", title: "Add with an API Key…",
                 detail: "Paste an API token instead of logging in", destructive: false, disabled: false},
                {itemId: "2", action: "edit", icon: "slider.horizontal.3", title: "Tool Settings…",
                 detail: "Login, env vars, isolation", destructive: false, disabled: true},
                {itemId: "3", action: "checkInstall", icon: "arrow.clockwise", title: "Check Install Again",
                 detail: "", destructive: false, disabled: false},
                {itemId: "4", action: "remove", icon: "trash", title: "Remove GitHub…",
                 detail: "Removes the tool from Lirm", destructive: true, disabled: false}
            ]
        })"),
                              {760, 560});
        // Waits until the sheet reports itself open and then a little longer, so that clicks and
        // keys don't arrive while it is still opening.
        if (sheet) {
            EXPECT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
            settle(100);
        }
        return sheet;
    }
};

// The order matters for actions that open something themselves: the list has to be gone before
// they run. The test catches the moment between the two steps.
TEST_F(ActionListSheetView, ChoosingAnEntryClosesTheListFirstAndRunsItLater) {
    QObject* sheet = showList();
    ASSERT_NE(sheet, nullptr);
    const auto picked = [&] { return sheet->property("picked").toStringList(); };
    clickOn("action-checkInstall");
    EXPECT_TRUE(test::spinUntil([&] { return !sheet->property("visible").toBool(); }));
    // Read as soon as the sheet is invisible. An entry that ran before or during the closing would
    // already be in the list here.
    EXPECT_EQ(picked(), QStringList{});
    EXPECT_TRUE(test::spinUntil([&] { return picked().size() == 1; }));
    EXPECT_EQ(picked(), QStringList{QStringLiteral("checkInstall")});
    EXPECT_TRUE(test::spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// Both halves check that something does not happen, so fixed pauses are used: there is no signal
// to wait for, and a choice that runs late must get its chance to show.
TEST_F(ActionListSheetView, EscapeAndDisabledEntriesRunNothing) {
    QObject* sheet = showList();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(item("action-edit"), nullptr);
    EXPECT_FALSE(item("action-edit")->isEnabled());
    EXPECT_LT(item("action-edit")->opacity(), 0.5);
    clickOn("action-edit");
    settle(400);
    // The click on the disabled entry must not close the sheet either; only the Escape that
    // follows does.
    EXPECT_TRUE(sheet->property("opened").toBool());
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::spinUntil([&] { return finishedCount() == 1; }));
    settle(400);
    EXPECT_EQ(sheet->property("picked").toStringList(), QStringList{});
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(ActionListSheetView, RendersInBothAppearances) {
    eachAppearance([&](const std::string& appearance) {
        ASSERT_NE(showList(), nullptr);
        screenshot("sheet-action-list-" + appearance);
        // Drops the window so that the next appearance starts with a newly built sheet and not
        // with the one already open.
        window.reset();
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// The sheet starts busy, which disables its button. Return must then do nothing, and the same key
// must confirm once busy is off, so the keyboard can't bypass the button.
TEST_F(AccountsViewTest, TheRemoveConfirmationsReturnObeysTheButton) {
    QObject* sheet = show(QStringLiteral("AccountsConfirmSheet { title: \"Remove fakecli/work?\"; "
                                         "message: \"It is not used anywhere.\"; busy: true; "
                                         "property int confirmations: 0; onConfirmed: confirmations++ }"),
                          {760, 480});
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
    const auto confirmations = [&] { return sheet->property("confirmations").toInt(); };
    key(Qt::Key_Return);
    // Gives a wrongly accepted Return time to take effect before the count is checked.
    settle(50);
    EXPECT_EQ(confirmations(), 0);
    EXPECT_TRUE(sheet->property("opened").toBool());
    sheet->setProperty("busy", false);
    key(Qt::Key_Return);
    // Checked without waiting, so the confirmation has to be signalled while the key is being
    // handled. The exact count also rules out a second confirmation.
    EXPECT_EQ(confirmations(), 1);
    EXPECT_TRUE(test::spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(AccountsViewTest, ThePageShowsStoredAndOfferedToolsAndStoresNothing) {
    const std::size_t platforms = store->platforms().size();
    // The optional is dereferenced unchecked, so the hub's fixture data must contain this account.
    Account personal = *hub().model().account("acc-personal");
    personal.enabled = false;
    store->saveAccount(personal);
    // The account was saved directly in the store, so the model has to reload before the page can
    // show it as disabled.
    hub().model().reload();

    ASSERT_NE(show(QStringLiteral("AccountsPage {}"), {900, 900}), nullptr);
    settle(100);
    EXPECT_NE(item("section-fakecli"), nullptr);
    EXPECT_NE(item("section-claude"), nullptr);
    ASSERT_NE(item("emptyState"), nullptr);
    // The empty state is part of the tree even when unused, so the test looks at its visibility
    // and not at its existence.
    EXPECT_FALSE(item("emptyState")->isVisible());
    EXPECT_FALSE(item("approvals")->isVisible());

    // A card switched off is dimmed and cannot start; its details fold out on a click.
    QQuickItem* card = item("account-acc-personal");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(findItem(card, QStringLiteral("startButton")), nullptr);
    EXPECT_FALSE(findItem(card, QStringLiteral("startButton"))->isEnabled());
    QQuickItem* details = findItem(card, QStringLiteral("accountDetails"));
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->isVisible());
    // Calls the card's own method by name instead of clicking. The wait asks for a height above 40
    // as well as visibility, since visible details could still be almost flat.
    QMetaObject::invokeMethod(card, "toggle");
    EXPECT_TRUE(test::spinUntil([&] { return details->isVisible() && details->height() > 40; }));
    // Switching an account off blocks starting it but not checking its login.
    EXPECT_TRUE(findItem(card, QStringLiteral("checkLoginButton"))->isEnabled());
    screenshot("accounts-card-details-light");

    EXPECT_EQ(store->platforms().size(), platforms);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
