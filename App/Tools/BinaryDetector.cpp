#include "App/Tools/BinaryDetector.hpp"

#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Support/LoginShell.hpp"

#include <QPointer>
#include <QString>
#include <algorithm>
#include <utility>

namespace lirm {

namespace {

using Found = std::map<std::string, std::string>;

// Runs on a worker: the only blocking part of a refresh (a login shell at most once per run
// unless forced, then one stat per PATH folder and name).
Found lookUp(const BinaryDetector::PathSource& source, const std::vector<std::string>& binaries, bool force) {
    const std::string path = source(force);
    Found found;
    for (const std::string& name : binaries) {
        if (auto at = LoginShell::which(name, path)) {
            found.emplace(name, *at);
        }
    }
    return found;
}

} // namespace

BinaryDetector::BinaryDetector(QObject* parent)
    : BinaryDetector([](bool force) { return LoginShell::userPATH(force); }, parent) {}

BinaryDetector::BinaryDetector(PathSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

std::optional<bool> BinaryDetector::isInstalled(std::string_view binary) const {
    const std::string name(binary);
    if (paths_.contains(name)) {
        return true;
    }
    if (checked_.contains(name)) {
        return false;
    }
    return std::nullopt;
}

std::optional<bool> BinaryDetector::isInstalled(const PlatformManifest& manifest) const {
    const auto& binaries = manifest.binaries;
    if (std::any_of(binaries.begin(), binaries.end(),
                    [&](const std::string& b) { return paths_.contains(b); })) {
        return true;
    }
    if (std::all_of(binaries.begin(), binaries.end(),
                    [&](const std::string& b) { return checked_.contains(b); })) {
        return false;
    }
    return std::nullopt;
}

QCoro::Task<> BinaryDetector::refresh(std::vector<std::string> binaries, bool force) {
    setRefreshing(true);
    QPointer<BinaryDetector> self(this);
    // Named before the co_await: g++ 12 mishandles a capturing lambda written inside it.
    auto work = [source = source_, binaries, force] { return lookUp(source, binaries, force); };
    std::optional<Found> found;
    try {
        found = co_await runBlocking(std::move(work));
    } catch (...) {
        // The pool refused the work: nothing was looked up, so nothing is known anew.
    }
    if (!self) {
        co_return;
    }
    if (found) {
        Found paths = paths_;
        std::set<std::string> checked = checked_;
        for (const std::string& name : binaries) {
            checked.insert(name);
            if (auto at = found->find(name); at != found->end()) {
                paths[name] = at->second;
            } else {
                paths.erase(name);
            }
        }
        // Both are stored before either is announced, so no observer sees a name newly checked
        // but its path not yet set.
        const bool checkedMoved = checked != checked_;
        const bool pathsMoved = paths != paths_;
        checked_ = std::move(checked);
        paths_ = std::move(paths);
        if (checkedMoved) {
            emit checkedChanged();
        }
        if (pathsMoved) {
            emit pathsChanged();
        }
    }
    setRefreshing(false);
}

void BinaryDetector::setRefreshing(bool value) {
    if (refreshing_ != value) {
        refreshing_ = value;
        emit refreshingChanged();
    }
}

QVariantMap BinaryDetector::qmlPaths() const {
    QVariantMap out;
    for (const auto& [name, path] : paths_) {
        out.insert(QString::fromStdString(name), QString::fromStdString(path));
    }
    return out;
}

QStringList BinaryDetector::qmlChecked() const {
    QStringList out;
    for (const std::string& name : checked_) {
        out.append(QString::fromStdString(name));
    }
    return out;
}

} // namespace lirm
