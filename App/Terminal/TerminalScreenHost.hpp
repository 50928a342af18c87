#pragma once
// `TerminalScreenHost`: the place in a view where one tab's terminal shows. It borrows the
// tab's own TerminalScreenItem (TerminalTab::screen), re-parents it into itself and sizes it
// to fill it; it never owns it. Another tab, no tab or the host's end gives the item back
// (it leaves the window, alive and unchanged), and showing the tab again later re-attaches
// the same item.
//
// Whenever the item is attached or the host enters a window, the terminal takes the
// keyboard focus on the next turn of the event loop, if it still belongs to this host and
// window then. Main thread only.
#include "App/Terminal/TerminalTab.hpp"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class TerminalScreenHost : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::TerminalTab* tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(lirm::TerminalScreenItem* screen READ screen NOTIFY tabChanged)

public:
    explicit TerminalScreenHost(QQuickItem* parent = nullptr);
    ~TerminalScreenHost() override;

    TerminalTab* tab() const { return tab_; }
    void setTab(TerminalTab* tab);
    // The attached item, or none.
    TerminalScreenItem* screen() const { return screen_; }

signals:
    void tabChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void release();
    void focusLater();

    QPointer<TerminalTab> tab_;
    QPointer<TerminalScreenItem> screen_;
};

} // namespace lirm
