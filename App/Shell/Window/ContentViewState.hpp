#pragma once
// The main window's own state and the choices its layout makes from the hub:
//
// - the root: the onboarding page when the hub is set to one that was never
//   onboarded and holds no platform, else the main layout. The choice holds: the
//   onboarding page stays until "onboarded" is set through this object (adding its
//   first platform does not end it), and the main layout stays when the last
//   platform goes;
// - the appearance ("appearance": "dark", "system", anything else light), applied
//   to Palette, and the dock's height ("terminalHeight", 260 by default), both
//   kept in the user-defaults store;
// - the page of the route (`page`, with `pageKey` changing whenever a page must
//   start afresh, as the editor of another folder does) and the banner;
// - the dock, shown while AppModel.showTerminals is set and a terminal tab exists;
// - the add-account request (`addAccountId` changes with each one);
// - the menu commands.
//
// The dock's view is found by its file in the QML module, so the window hosts it
// as soon as it exists.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace lirm {

class AppServices;

class ContentViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(bool showsMain READ showsMain NOTIFY rootChanged)
    Q_PROPERTY(bool onboarded READ onboarded WRITE setOnboarded NOTIFY rootChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(qreal terminalHeight READ terminalHeight WRITE setTerminalHeight NOTIFY terminalHeightChanged)
    Q_PROPERTY(QString routeName READ routeName NOTIFY routeChanged)
    Q_PROPERTY(QString routePayload READ routePayload NOTIFY routeChanged)
    Q_PROPERTY(QString page READ page NOTIFY routeChanged)
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY routeChanged)
    Q_PROPERTY(QString banner READ banner NOTIFY bannerChanged)
    Q_PROPERTY(bool showPalette READ showPalette WRITE setShowPalette NOTIFY showPaletteChanged)
    Q_PROPERTY(bool dockShown READ dockShown NOTIFY dockChanged)
    Q_PROPERTY(bool dockAvailable READ dockAvailable CONSTANT)
    Q_PROPERTY(QString addAccountId READ addAccountId NOTIFY addAccountChanged)
    Q_PROPERTY(QString addAccountPlatform READ addAccountPlatform NOTIFY addAccountChanged)
    Q_PROPERTY(bool addAccountToken READ addAccountToken NOTIFY addAccountChanged)

public:
    static constexpr double defaultTerminalHeight = 260;

    explicit ContentViewState(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    bool showsMain() const;
    bool onboarded() const;
    void setOnboarded(bool onboarded);
    QString appearance() const;
    void setAppearance(const QString& appearance);
    qreal terminalHeight() const;
    void setTerminalHeight(qreal height);

    QString routeName() const;
    QString routePayload() const;
    // "accounts", "varsets", "varset", "folder", "activity", "agent", "scan",
    // "settings" or "tools"; a var set route whose set is gone shows "varsets".
    QString page() const;
    QString pageKey() const;
    QString banner() const;
    bool showPalette() const;
    void setShowPalette(bool show);
    bool dockShown() const;
    bool dockAvailable() const;
    QString addAccountId() const { return addAccountId_; }
    QString addAccountPlatform() const { return addAccountPlatform_; }
    bool addAccountToken() const { return addAccountToken_; }

    // 190 below 860 wide, else 220.
    Q_INVOKABLE static qreal sidebarWidth(qreal windowWidth);
    // A view of the module exists ("Views/Terminal/TerminalDock.qml").
    Q_INVOKABLE static bool hasView(const QString& path);
    // A terminal view (or an item inside one) has the keyboard (CommandReturn::isTerminal).
    Q_INVOKABLE static bool isTerminal(QObject* item);

    Q_INVOKABLE void go(const QString& routeName, const QString& payload = {});
    Q_INVOKABLE void dismissBanner();
    Q_INVOKABLE void toggleTerminals();
    // A fresh add-account request (new id) with the platform chosen or none; nothing
    // while the onboarding page is shown.
    Q_INVOKABLE void requestAddAccount(const QString& platform = {}, bool token = false);
    Q_INVOKABLE void clearAddAccount();
    // The log flushed, then shown in the file manager or opened in its application.
    Q_INVOKABLE void showLog();
    Q_INVOKABLE void openLog();
    Q_INVOKABLE void quit();

    // What quit() does; by default the application's quit.
    static void setQuitHandler(std::function<void()> handler);

signals:
    void servicesChanged();
    void rootChanged();
    void appearanceChanged();
    void terminalHeightChanged();
    void routeChanged();
    void bannerChanged();
    void showPaletteChanged();
    void dockChanged();
    void addAccountChanged();

private:
    void applyAppearance();

    QPointer<AppServices> services_;
    // The onboarding page is the root.
    bool onboarding_ = false;
    QString addAccountId_;
    QString addAccountPlatform_;
    bool addAccountToken_ = false;
};

} // namespace lirm
