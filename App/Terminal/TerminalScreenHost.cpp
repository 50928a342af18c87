/*
 * Shows a tab's terminal item by re-parenting it into this one. setTab() releases the old item,
 * adopts the new one and sizes it, geometryChange() keeps the size in step, and focusLater() asks
 * for the keyboard. Releasing, resizing and focusing first compare the item's parent with this
 * host, since another host may have taken it.
 */
#include "App/Terminal/TerminalScreenHost.hpp"

#include <QQuickWindow>
#include <QTimer>

namespace lirm {

TerminalScreenHost::TerminalScreenHost(QQuickItem* parent) : QQuickItem(parent) {}

TerminalScreenHost::~TerminalScreenHost() {
    release();
}

void TerminalScreenHost::setTab(TerminalTab* tab) {
    // The same tab is skipped only while its item still sits here, so setting it again takes the
    // item back from another host.
    if (tab == tab_ && (tab == nullptr || (screen_ && screen_->parentItem() == this))) {
        return;
    }
    release();
    tab_ = tab;
    if (tab != nullptr) {
        screen_ = tab->screen();
        // Another host may still show it; the newest one wins.
        screen_->setParentItem(this);
        screen_->setPosition(QPointF(0, 0));
        screen_->setSize(size());
        screen_->setVisible(true);
        focusLater();
    }
    emit tabChanged();
}

void TerminalScreenHost::release() {
    if (screen_ && screen_->parentItem() == this) {
        screen_->setParentItem(nullptr);
    }
    screen_ = nullptr;
}

void TerminalScreenHost::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (screen_ && screen_->parentItem() == this) {
        screen_->setSize(newGeometry.size());
    }
}

void TerminalScreenHost::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange && value.window != nullptr) {
        focusLater();
    }
}

void TerminalScreenHost::focusLater() {
    // Guarded pointers, because either item may be destroyed before the timer fires.
    QPointer<TerminalScreenHost> host(this);
    QPointer<TerminalScreenItem> screen(screen_);
    QTimer::singleShot(0, this, [host, screen] {
        if (host && screen && screen->parentItem() == host && host->window() != nullptr &&
            screen->window() == host->window()) {
            screen->forceActiveFocus(Qt::OtherFocusReason);
        }
    });
}

} // namespace lirm
