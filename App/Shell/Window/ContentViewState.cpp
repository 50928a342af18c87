/*
 * Gives the main window one object to bind to: route, banner, palette and terminal dock are read
 * straight from the hub's model and terminal manager, and their signals are passed on as this
 * object's own. Appearance, terminal height and the onboarding mark live in the user-defaults
 * store and are read at each access. Only the onboarding state and a pending request to add an
 * account are held here. Without a hub each getter falls back to a fixed value, so the window can
 * be made before setServices() is called.
 */
#include "App/Shell/Window/ContentViewState.hpp"

#include "App/Desktop/FileManager.hpp"
#include "App/Log/AppLog.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Shell/Window/CommandReturn.hpp"
#include "App/Shell/Window/WindowActions.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Views/Design/Palette.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <exception>

namespace lirm {

namespace {

// Names in the user's stored defaults: renaming one would lose the setting saved under it.
constexpr const char* appearanceKey = "appearance";
constexpr const char* terminalHeightKey = "terminalHeight";
constexpr const char* onboardedKey = "onboarded";

// A local static, so the handler is made at first use and shared by the whole process rather than
// by one window.
std::function<void()>& quitHandler() {
    static std::function<void()> handler;
    return handler;
}

// A free coroutine that touches no member, so the window state may go while it waits.
QCoro::Task<void> showLogFile(bool inFileManager) {
    // Lines still buffered must reach the file before it is shown; the flush runs in the
    // background to keep the window responsive.
    co_await runBlocking([] { AppLog::flush(); });
    const QString file = QString::fromStdString(AppLog::file().string());
    if (inFileManager) {
        FileManager::show(file);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    }
}

// Asked of the store: the window may be made before the model's first load.
bool storeHasPlatforms(AppServices& hub) {
    // If the store cannot be read, the model's own list decides instead of an exception reaching
    // the window.
    try {
        return !hub.model().store().platforms().empty();
    } catch (const std::exception&) {
        return !hub.model().platforms().empty();
    }
}

} // namespace

ContentViewState::ContentViewState(QObject* parent) : QObject(parent) {}

void ContentViewState::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Drops the connections to the former hub; otherwise its changes would still be announced here
    // as the new one's.
    if (services_) {
        services_->model().disconnect(this);
        services_->terminals().disconnect(this);
    }
    services_ = services;
    // services_ must be set first, since onboarded() reads it. Onboarding shows only when the mark
    // is unset and no platform is stored, so someone with existing records goes straight to the
    // main view. The answer is kept: adding the first platform during the flow does not end it.
    onboarding_ = services_ && !onboarded() && !storeHasPlatforms(*services_);
    if (services_) {
        AppModel& model = services_->model();
        // A var set that goes changes the page of its route.
        connect(&model, &AppModel::routeChanged, this, &ContentViewState::routeChanged);
        connect(&model, &AppModel::varsetsChanged, this, &ContentViewState::routeChanged);
        connect(&model, &AppModel::bannerChanged, this, &ContentViewState::bannerChanged);
        connect(&model, &AppModel::showPaletteChanged, this, &ContentViewState::showPaletteChanged);
        connect(&model, &AppModel::showTerminalsChanged, this, &ContentViewState::dockChanged);
        connect(&services_->terminals(), &TerminalManager::tabsChanged, this, &ContentViewState::dockChanged);
    }
    // Applied before the signals, so bindings that re-evaluate already find the new hub's color
    // scheme.
    applyAppearance();
    // Everything readable may differ with another hub, so each group of properties is announced
    // even if its value happens to be the same.
    emit servicesChanged();
    emit rootChanged();
    emit appearanceChanged();
    emit terminalHeightChanged();
    emit routeChanged();
    emit bannerChanged();
    emit showPaletteChanged();
    emit dockChanged();
}

bool ContentViewState::showsMain() const {
    return services_ && !onboarding_;
}

bool ContentViewState::onboarded() const {
    return services_ && services_->defaults().getBool(onboardedKey, false);
}

void ContentViewState::setOnboarded(bool onboarded) {
    // The flow may have stored the key itself; ending it still changes the root.
    const bool ends = onboarded && onboarding_;
    // With the mark already stored as true while the flow is still open, ends is true and the call
    // goes through; once the flow is closed, the same call does nothing.
    if (!services_ || (onboarded == this->onboarded() && !ends)) {
        return;
    }
    services_->defaults().setBool(onboardedKey, onboarded);
    // Setting false only clears the stored mark: the flow does not reopen now, but may when a hub
    // is next set.
    if (onboarded) {
        onboarding_ = false;
    }
    emit rootChanged();
}

QString ContentViewState::appearance() const {
    return services_ ? QString::fromStdString(services_->defaults().getString(appearanceKey, "system"))
                     : QStringLiteral("system");
}

void ContentViewState::setAppearance(const QString& appearance) {
    if (!services_ || appearance == this->appearance()) {
        return;
    }
    services_->defaults().setString(appearanceKey, appearance.toStdString());
    // The new value has to be stored first, because applyAppearance() reads it back through
    // appearance().
    applyAppearance();
    emit appearanceChanged();
}

void ContentViewState::applyAppearance() {
    const QString text = appearance();
    // Any stored text other than "dark" and "system" gives the light scheme.
    Palette::shared()->setScheme(text == QLatin1String("dark")     ? Palette::Scheme::Dark
                                 : text == QLatin1String("system") ? Palette::Scheme::System
                                                                   : Palette::Scheme::Light);
}

qreal ContentViewState::terminalHeight() const {
    return services_ ? services_->defaults().getDouble(terminalHeightKey, defaultTerminalHeight)
                     : defaultTerminalHeight;
}

void ContentViewState::setTerminalHeight(qreal height) {
    // An unchanged height writes nothing and emits nothing, so a binding that sets it back does
    // not loop.
    if (!services_ || height == terminalHeight()) {
        return;
    }
    services_->defaults().setDouble(terminalHeightKey, height);
    emit terminalHeightChanged();
}

QString ContentViewState::routeName() const {
    return services_ ? WindowActions::routeName(services_->model().route().kind())
                     : QStringLiteral("accounts");
}

QString ContentViewState::routePayload() const {
    return services_ ? QString::fromStdString(services_->model().route().payload()) : QString();
}

QString ContentViewState::page() const {
    if (!services_) {
        return QStringLiteral("accounts");
    }
    const AppModel& model = services_->model();
    const Route& route = model.route();
    switch (route.kind()) {
    case Route::Case::accounts:
    // These three routes share one page; routeName() still tells them apart.
    case Route::Case::home:
    case Route::Case::platform:
        return QStringLiteral("accounts");
    case Route::Case::varset: {
        const auto& sets = model.varsets();
        // A route may name a var set that has been deleted, in which case the list of sets is
        // shown. setServices() ties varsetsChanged to routeChanged so that this is worked out
        // again.
        const bool known = std::any_of(sets.begin(), sets.end(),
                                       [&](const VarSet& set) { return set.id == route.payload(); });
        return known ? QStringLiteral("varset") : QStringLiteral("varsets");
    }
    default:
        return WindowActions::routeName(route.kind());
    }
}

QString ContentViewState::pageKey() const {
    // Adds the payload where one page serves many records: going from var set a to b changes the
    // key from "varset:a" to "varset:b", though page() stays "varset". An unknown set gives plain
    // "varsets".
    const QString shown = page();
    return shown == QLatin1String("varset") || shown == QLatin1String("folder") ? shown + ":" + routePayload()
                                                                                : shown;
}

QString ContentViewState::banner() const {
    // Read through the property system, where a missing or empty value becomes an empty string.
    return services_ ? services_->model().property("banner").toString() : QString();
}

bool ContentViewState::showPalette() const {
    return services_ && services_->model().showPalette();
}

void ContentViewState::setShowPalette(bool show) {
    if (services_) {
        services_->model().setShowPalette(show);
    }
}

bool ContentViewState::dockShown() const {
    // All three are needed: closing the last tab hides the dock although the model's switch stays
    // on, and a new tab brings it back.
    return services_ && services_->model().showTerminals() && !services_->terminals().tabs().empty();
}

bool ContentViewState::dockAvailable() const {
    return hasView(QStringLiteral("Views/Terminal/TerminalDock.qml"));
}

qreal ContentViewState::sidebarWidth(qreal windowWidth) {
    // 859 gives 190 and 860 gives 220.
    return windowWidth < 860 ? 190 : 220;
}

bool ContentViewState::hasView(const QString& path) {
    // The ":" prefix looks in the resources built into the application, not on disk.
    return QFile::exists(QStringLiteral(":/qt/qml/Lirm/") + path);
}

bool ContentViewState::isTerminal(QObject* item) {
    return CommandReturn::isTerminal(item);
}

void ContentViewState::go(const QString& routeName, const QString& payload) {
    if (!services_) {
        return;
    }
    // A name or payload that makes no route leaves the present one in place.
    if (const auto route = WindowActions::routeFrom(routeName, payload)) {
        services_->model().setRoute(*route);
    }
}

void ContentViewState::dismissBanner() {
    if (services_) {
        services_->model().setBanner(std::nullopt);
    }
}

void ContentViewState::toggleTerminals() {
    if (services_) {
        WindowActions::toggleTerminals(*services_);
    }
}

void ContentViewState::requestAddAccount(const QString& platform, bool token) {
    // Ignored during onboarding, when the main view that would take up the request is not shown.
    if (!showsMain()) {
        return;
    }
    // A fresh id each time lets two requests for the same platform be told apart. An empty id
    // means no request is waiting.
    addAccountId_ = QString::fromStdString(Hashing::uuid());
    addAccountPlatform_ = platform;
    addAccountToken_ = token;
    emit addAccountChanged();
}

void ContentViewState::clearAddAccount() {
    // With nothing waiting no signal goes out, so clearing twice is harmless.
    if (addAccountId_.isEmpty()) {
        return;
    }
    addAccountId_.clear();
    addAccountPlatform_.clear();
    addAccountToken_ = false;
    emit addAccountChanged();
}

void ContentViewState::showLog() {
    showLogFile(true);
}

void ContentViewState::openLog() {
    showLogFile(false);
}

void ContentViewState::quit() {
    // A handler, once set, replaces the direct quit entirely and must end the application itself.
    if (quitHandler()) {
        quitHandler()();
    } else {
        QCoreApplication::quit();
    }
}

void ContentViewState::setQuitHandler(std::function<void()> handler) {
    // Setting an empty function brings back the plain quit.
    quitHandler() = std::move(handler);
}

} // namespace lirm
