#pragma once
// System notifications (a login that was lost, a tool update): posted through the
// desktop's org.freedesktop.Notifications service on the session bus. notify() returns
// at once and never throws; where the bus or the service is missing, nothing happens
// and nothing is reported.
//
// Tests inject their own notifier (see the test tree's desktop fakes).
#include <QDBusConnection>
#include <memory>
#include <optional>
#include <string>

namespace lirm {

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    virtual void notify(const std::string& title, const std::string& body) = 0;

    // The notifier of the session bus, shared.
    static std::shared_ptr<DesktopNotifier> system();
};

class FreedesktopNotifier final : public DesktopNotifier {
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* appName = "Lirm";
    static constexpr const char* appIcon = "dev.lirm.Lirm";

    // The session bus, connected at the first notification.
    FreedesktopNotifier() = default;
    explicit FreedesktopNotifier(QDBusConnection bus);

    void notify(const std::string& title, const std::string& body) override;

private:
    std::optional<QDBusConnection> bus_;
};

} // namespace lirm
