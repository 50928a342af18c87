#pragma once
// Which command-line executables are installed for the user, and where. A name is looked up on
// the PATH of the user's login shell (LoginShell::userPATH), never on the application's own
// environment, and never answered by a shim of the same name. The answers stay in observable
// state, so a screen that asked is updated when a lookup finishes.
//
// There is one detector, owned by the service hub; it starts empty and knows nothing until a
// refresh. Main thread only: the PATH probe and the file-system lookups of a refresh run through
// runBlocking and hand their result back as a value, which the main thread applies.
// Refreshes are not serialized: each applies its own result when it ends (the later one wins
// for a name both looked up), and the first to end clears `refreshing`.
//
// Observable: pathsChanged, checkedChanged and refreshingChanged, each only when the value
// really changes.
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class BinaryDetector : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap paths READ qmlPaths NOTIFY pathsChanged)
    Q_PROPERTY(QStringList checked READ qmlChecked NOTIFY checkedChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    // The login shell's PATH; `force` asks for a new probe instead of the cached answer. Runs off
    // the main thread, possibly on several threads at once.
    using PathSource = std::function<std::string(bool force)>;

    // Looks up on the PATH of the current user's own login shell.
    explicit BinaryDetector(QObject* parent = nullptr);
    explicit BinaryDetector(PathSource source, QObject* parent = nullptr);

    // Name -> absolute path, for the names the latest lookup of each found.
    const std::map<std::string, std::string>& paths() const { return paths_; }
    // Every name looked up at least once; names are never removed.
    const std::set<std::string>& checked() const { return checked_; }
    bool refreshing() const { return refreshing_; }

    // Yes when found, no when looked up and not found, none when never looked up.
    std::optional<bool> isInstalled(std::string_view binary) const;
    // Yes when any of the manifest's binaries was found; else no when it has none or every one
    // was looked up; else none.
    std::optional<bool> isInstalled(const PlatformManifest& manifest) const;

    // Looks the names up and stores the answers before it returns: each name enters checked,
    // and its path is set or, when not found, removed. Names not listed keep their answers.
    // Never throws.
    QCoro::Task<> refresh(std::vector<std::string> binaries, bool force = false);

signals:
    void pathsChanged();
    void checkedChanged();
    void refreshingChanged();

private:
    void setRefreshing(bool value);
    QVariantMap qmlPaths() const;
    QStringList qmlChecked() const;

    PathSource source_;
    std::map<std::string, std::string> paths_;
    std::set<std::string> checked_;
    bool refreshing_ = false;
};

} // namespace lirm
