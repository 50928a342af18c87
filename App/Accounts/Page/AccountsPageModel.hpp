#pragma once
// The Accounts page: one section per stored platform, plus the four core tools offered
// from the built-in catalog until they are added, sorted so that tools with accounts
// lead (core tools first in their own order, then the others by display name); the
// approval requests waiting for the user; and the add-account requests of its buttons,
// which the window turns into the wizard. Made with the hub (`services`); it reads and
// never writes while it is shown.
//
// Main thread only; approve() suspends while the owner is asked.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Models/Platform.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppServices;

class AccountsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(lirm::KeyedListModel* sections READ sections CONSTANT)
    Q_PROPERTY(lirm::KeyedListModel* approvals READ approvals CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)

public:
    struct Section {
        PlatformManifest manifest;
        bool added = false;
    };

    static constexpr std::array<std::string_view, 4> coreTools{"claude", "github", "vercel", "cloudflare"};

    explicit AccountsPageModel(QObject* parent = nullptr);
    ~AccountsPageModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    // Roles: platformId, added.
    KeyedListModel* sections() const { return sections_; }
    // Roles: requestId, title, line (the command, else the reason).
    KeyedListModel* approvals() const { return approvals_; }
    bool empty() const { return sections_->count() == 0; }

    // A fresh request for the wizard; an empty platform preselects none.
    Q_INVOKABLE void addAccount(const QString& platform, bool token);
    // The user's answers; approve asks the owner first when the request needs it and
    // leaves the request waiting when that is refused.
    Q_INVOKABLE void approve(const QString& requestId);
    Q_INVOKABLE void deny(const QString& requestId);

    // The page's sections for these platforms (store order), the accounts' presence per
    // platform id, and the built-in catalog.
    static std::vector<Section> sortedSections(const std::vector<Platform>& platforms,
                                               const std::function<bool(const std::string&)>& hasAccounts,
                                               const std::vector<PlatformManifest>& builtin);

signals:
    void servicesChanged();
    void emptyChanged();
    void addAccountRequested(const QString& platform, bool token);

private:
    void refreshSections();
    void refreshApprovals();
    QCoro::Task<void> runApproval(std::string requestId);

    QPointer<AppServices> services_;
    KeyedListModel* sections_;
    KeyedListModel* approvals_;
    // Read once: the catalog is read from disk and does not change while the page shows.
    std::vector<PlatformManifest> builtin_;
};

} // namespace lirm
