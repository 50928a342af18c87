#pragma once
// What exec planning reads of the application's own state, frozen: the injection
// records (manifests, accounts, credentials), which platform each binary belongs to,
// the variable sets, the global binding, the known folders, the terminal sessions and
// whether the hub runs on a temporary store. The folder files, the folder bindings and
// the trust records are not in it: they guard themselves with locks of their own and
// are read as they are.
//
// PlanSnapshots publishes the hub's snapshot, made on the main thread and shared as
// std::shared_ptr<const PlanSnapshot>, swapped atomically. A change of any of those
// withdraws the published one at once, inside the change's own signal, and the next
// turn of the event loop (or the next main-thread reader, whichever comes first) makes
// the new one. A reader on another thread that finds none hands its request to the main
// thread, so a request that arrives after a change never sees the state from before it.
// The first snapshot, too, is published on the loop's next turn after the publisher is
// made: the hub starts its server before the model's first load.
//
// PlanSnapshot is immutable once made; safe to read from any thread. PlanSnapshots is a
// child of the hub and lives on the main thread; only its board is read elsewhere.
#include "App/Requests/RequestResolution.hpp"
#include "App/Terminal/TerminalSession.hpp"
#include "LirmCore/Inject/InjectionContext.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Models/VarSet.hpp"

#include <QObject>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lirm {

class AppServices;

struct PlanSnapshot {
    std::shared_ptr<const InjectionRecords> records;
    std::shared_ptr<const std::vector<VarSet>> varsets;
    FolderConfig globalBinding = FolderConfig::empty();
    std::vector<std::string> folders;
    std::map<std::string, TerminalSession> sessions;
    bool storeIsTemporary = false;

    // The hub's state as it is now. Main thread only.
    static std::shared_ptr<const PlanSnapshot> of(const AppServices& hub);

    // As AppModel::manifest: the first platform whose binaries hold the text's last path
    // component.
    std::optional<PlatformManifest> manifest(std::string_view forBinary) const;
    // Resolution over this snapshot; valid while the snapshot is.
    ResolutionInputs inputs() const;

private:
    // The platforms' manifests in their order, and each binary's first platform in it.
    std::vector<PlatformManifest> manifests_;
    std::unordered_map<std::string, std::size_t> platformOfBinary_;
};

class PlanSnapshots : public QObject {
    Q_OBJECT

public:
    // Where other threads find the published snapshot. Held in shared ownership, so a
    // reader may keep it past the hub: it then finds nothing.
    class Board {
    public:
        // The published snapshot, or none while a change waits to be published or once
        // the hub is going. Any thread; never blocks for long.
        std::shared_ptr<const PlanSnapshot> current() const {
            return current_.load(std::memory_order_acquire);
        }

    private:
        friend class PlanSnapshots;
        std::atomic<std::shared_ptr<const PlanSnapshot>> current_;
    };

    // The hub's publisher, made on first use.
    static PlanSnapshots& of(AppServices& hub);

    ~PlanSnapshots() override;
    PlanSnapshots(const PlanSnapshots&) = delete;
    PlanSnapshots& operator=(const PlanSnapshots&) = delete;

    const std::shared_ptr<const Board>& board() const { return reading_; }
    // The snapshot of the state as it is now, publishing it first when a change waits.
    std::shared_ptr<const PlanSnapshot> now();

private:
    explicit PlanSnapshots(AppServices& hub);
    void withdraw();
    void publish();

    AppServices& hub_;
    std::shared_ptr<Board> board_;
    std::shared_ptr<const Board> reading_;
    // What the board shows, or none while a change waits (main thread).
    std::shared_ptr<const PlanSnapshot> latest_;
    bool publishing_ = false;
};

} // namespace lirm
