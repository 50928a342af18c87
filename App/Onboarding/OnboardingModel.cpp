/*
 * Drives the first-run choice of command-line tools. A scan has the hub's detector look up the
 * catalog's binaries and then ticks each platform found; rebuild() turns the installed manifests
 * and the ticks into list rows, and also runs when the detector's results change. addPicked() adds
 * the ticked platforms through the hub and moves to step 1, and finish() stores the onboarded flag
 * and opens the accounts page. Without a hub the list is empty, and scanning, adding and finishing
 * do nothing.
 */
#include "App/Onboarding/OnboardingModel.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QCoro/QCoroTask>
#include <exception>

namespace lirm {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

OnboardingModel::OnboardingModel(QObject* parent)
    : QObject(parent), catalog_(ManifestCatalog::builtin()),
      found_(new KeyedListModel({"name", "displayName", "binary", "picked"}, this)) {}

OnboardingModel::~OnboardingModel() = default;

void OnboardingModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // The old detector is disconnected first, or its later changes would still rebuild this
    // model's list.
    if (services_) {
        services_->detector().disconnect(this);
    }
    services_ = services;
    if (services_) {
        connect(&services_->detector(), &BinaryDetector::pathsChanged, this, &OnboardingModel::rebuild);
        connect(&services_->detector(), &BinaryDetector::checkedChanged, this, &OnboardingModel::rebuild);
    }
    rebuild();
    emit servicesChanged();
}

void OnboardingModel::setStep(int step) {
    if (step_ != step) {
        step_ = step;
        emit stepChanged();
    }
}

std::vector<PlatformManifest> OnboardingModel::manifests() const {
    std::vector<PlatformManifest> out;
    if (!services_) {
        return out;
    }
    for (const PlatformManifest& manifest : catalog_) {
        // An unknown answer counts as not installed, so a platform is listed only once the
        // detector reports it.
        if (services_->detector().isInstalled(manifest).value_or(false)) {
            out.push_back(manifest);
        }
    }
    return out;
}

void OnboardingModel::scan() {
    if (!services_) {
        return;
    }
    std::vector<std::string> binaries;
    std::set<std::string> seen;
    for (const PlatformManifest& manifest : catalog_) {
        for (const std::string& binary : manifest.binaries) {
            // Manifests may share a binary; each name is probed once, in catalog order.
            if (seen.insert(binary).second) {
                binaries.push_back(binary);
            }
        }
    }
    // The values are parameters because they live in the coroutine frame, while captures would go
    // with this temporary lambda at the first suspension. The guarded pointers turn null if the
    // hub or the model is destroyed during the probe.
    [](QPointer<AppServices> hub, QPointer<OnboardingModel> model,
       std::vector<std::string> names) -> QCoro::Task<void> {
        // Probed afresh: a CLI installed a minute ago, or a shell start file edited since, counts.
        co_await hub->detector().refresh(std::move(names), true);
        if (hub && model) {
            model->scanned();
        }
    }(QPointer<AppServices>(services_), QPointer<OnboardingModel>(this), std::move(binaries));
}

void OnboardingModel::scanned() {
    // Every platform found starts ticked, also when the view is shown again.
    picked_.clear();
    for (const PlatformManifest& manifest : manifests()) {
        picked_.insert(manifest.name);
    }
    scanning_ = false;
    rebuild();
}

void OnboardingModel::toggle(const QString& name) {
    const std::string key = name.toStdString();
    // erase() returns the number removed: 0 means the name was not ticked, so it is ticked now.
    if (!picked_.erase(key)) {
        picked_.insert(key);
    }
    rebuild();
}

void OnboardingModel::addPicked() {
    // scanned() replaces the ticks, so nothing is added while a scan is pending.
    if (!services_ || scanning_) {
        return;
    }
    // std::set keeps the names in ascending character-code order.
    for (const std::string& name : picked_) {
        // Caught per platform, so one failure is reported and the remaining names are still tried.
        try {
            PlatformOperations::addPlatform(*services_, name, Caller::user);
        } catch (const std::exception& failure) {
            services_->reportFailure(failure.what());
        }
    }
    setStep(1);
}

void OnboardingModel::finish() {
    if (!services_) {
        return;
    }
    services_->defaults().setBool(onboardedKey, true);
    services_->model().setRoute(Route::accounts());
    emit finished();
}

void OnboardingModel::rebuild() {
    std::vector<KeyedListModel::Row> rows;
    for (const PlatformManifest& manifest : manifests()) {
        rows.push_back({q(manifest.name), q(manifest.displayName), q(manifest.primaryBinary()),
                        picked_.contains(manifest.name)});
    }
    found_->update(std::move(rows));
    emit foundChanged();
}

QString OnboardingModel::subtitle(bool scanning, bool anyFound) {
    if (scanning) {
        return QStringLiteral("Looking for CLIs on this computer…");
    }
    return anyFound ? QStringLiteral("These are on your computer. Pick the ones you want Lirm to manage.")
                    : QStringLiteral("No known CLIs found on this computer yet. You can add any tool later.");
}

QString OnboardingModel::mainLabel(int picked) {
    if (picked == 0) {
        return QStringLiteral("Continue");
    }
    // A count of 1 gives "Add 1 tool", 3 gives "Add 3 tools".
    return QStringLiteral("Add %1 %2").arg(picked).arg(picked == 1 ? QStringLiteral("tool") : QStringLiteral("tools"));
}

} // namespace lirm
