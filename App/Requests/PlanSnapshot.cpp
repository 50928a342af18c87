#include "App/Requests/PlanSnapshot.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Terminal/SessionStore.hpp"

#include <QTimer>
#include <utility>

namespace lirm {

namespace {

std::string_view lastPathComponent(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') {
        text.remove_suffix(1);
    }
    const auto slash = text.rfind('/');
    return slash == std::string_view::npos || text.size() == 1 ? text : text.substr(slash + 1);
}

} // namespace

std::shared_ptr<const PlanSnapshot> PlanSnapshot::of(const AppServices& hub) {
    const AppModel& model = hub.model();
    auto snapshot = std::make_shared<PlanSnapshot>();
    snapshot->records = model.injectionRecords();
    snapshot->varsets = std::make_shared<const std::vector<VarSet>>(model.varsets());
    snapshot->globalBinding = model.globalBinding();
    snapshot->folders = model.folders();
    snapshot->sessions = hub.sessions().sessions();
    snapshot->storeIsTemporary = model.storeIsTemporary();
    for (const Platform& platform : model.platforms()) {
        const std::size_t at = snapshot->manifests_.size();
        snapshot->manifests_.push_back(platform.manifest);
        for (const std::string& binary : platform.manifest.binaries) {
            snapshot->platformOfBinary_.emplace(binary, at);
        }
    }
    return snapshot;
}

std::optional<PlatformManifest> PlanSnapshot::manifest(std::string_view forBinary) const {
    const auto found = platformOfBinary_.find(std::string(lastPathComponent(forBinary)));
    if (found == platformOfBinary_.end()) {
        return std::nullopt;
    }
    return manifests_[found->second];
}

ResolutionInputs PlanSnapshot::inputs() const {
    return ResolutionInputs{records->accounts(), *varsets, varsets, globalBinding, folders, sessions};
}

PlanSnapshots& PlanSnapshots::of(AppServices& hub) {
    if (auto* snapshots = hub.findChild<PlanSnapshots*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *snapshots;
    }
    return *new PlanSnapshots(hub);
}

PlanSnapshots::PlanSnapshots(AppServices& hub)
    : QObject(&hub), hub_(hub), board_(std::make_shared<Board>()), reading_(board_) {
    const AppModel* model = &hub.model();
    // Everything PlanSnapshot::of reads, and nothing else: the activity log changes
    // with every run and plans never read it.
    for (auto changed : {&AppModel::platformsChanged, &AppModel::accountsChanged,
                         &AppModel::credentialsChanged, &AppModel::varsetsChanged, &AppModel::foldersChanged,
                         &AppModel::globalBindingChanged, &AppModel::bannerChanged}) {
        connect(model, changed, this, &PlanSnapshots::withdraw);
    }
    connect(&hub.sessions(), &SessionStore::sessionsChanged, this, &PlanSnapshots::withdraw);
    // Not yet: the server starts before the model's first load in the same turn of the
    // loop, and a request read meanwhile must wait for that load on the main thread.
    withdraw();
}

PlanSnapshots::~PlanSnapshots() {
    // The hub's members are gone: whoever still reads the board goes to the main thread,
    // where the request finds no hub.
    board_->current_.store(nullptr, std::memory_order_release);
}

std::shared_ptr<const PlanSnapshot> PlanSnapshots::now() {
    if (!latest_) {
        publish();
    }
    return latest_;
}

void PlanSnapshots::withdraw() {
    // At once, inside the change: a request read after this must not plan over the old state.
    latest_.reset();
    board_->current_.store(nullptr, std::memory_order_release);
    if (!publishing_) {
        publishing_ = true;
        // One reload changes several lists in a row; they are published together.
        QTimer::singleShot(0, this, [this] {
            publishing_ = false;
            if (!latest_) {
                publish();
            }
        });
    }
}

void PlanSnapshots::publish() {
    latest_ = PlanSnapshot::of(hub_);
    board_->current_.store(latest_, std::memory_order_release);
}

} // namespace lirm
