#pragma once
// Writes the activity entries of the exec road off the main thread: each entry is
// queued in the store (where every read of the log finds it at once) and a thread of
// the writer puts whatever has gathered into the database in one transaction. The
// hub's model notes the entry when it is queued; a batch that cannot be stored logs
// "activity log: <why>" at ERROR and has the model read the log back from the store,
// so the window never shows an entry the database lost.
//
// One writer per hub, a child of it: made on first use, it writes what is still
// queued when the hub goes (its children go after its members, so only the
// store, which the writer shares, and the application's log are used then). Main thread only, except for its
// own thread.
#include "LirmCore/Models/Audit.hpp"

#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lirm {

class AppServices;
class Store;

class ActivityWriter : public QObject {
    Q_OBJECT

public:
    // The hub's writer, made on first use.
    static ActivityWriter& of(AppServices& hub);

    ~ActivityWriter() override;
    ActivityWriter(const ActivityWriter&) = delete;
    ActivityWriter& operator=(const ActivityWriter&) = delete;

    // Queues the entry as it is (the caller has filled its agent) and notes it in the
    // model; returns at once. An entry with the id of an earlier one replaces it, also
    // while that one is still queued.
    void write(AuditEntry entry);

    // The entry with this id as the log holds it: the model's copy while the model shows
    // it and no write of the log has failed since the model last read the log back, else
    // the store's (a read of the database).
    std::optional<AuditEntry> entry(const std::string& id) const;

private:
    explicit ActivityWriter(AppServices& hub);
    void run();
    void report(const std::string& why);

    AppServices& hub_;
    std::shared_ptr<Store> store_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stopping_ = false;
    std::thread thread_;
    // The store's count of failed log writes when the model last took the log from the
    // store here (main thread).
    unsigned long long failuresSeen_ = 0;
};

} // namespace lirm
