#include "App/Requests/ActivityWriter.hpp"

#include "App/Log/AppLog.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Store/Store.hpp"

#include <exception>
#include <pthread.h>

namespace lirm {

ActivityWriter& ActivityWriter::of(AppServices& hub) {
    // The hub has a handful of children; the lookup costs less than one entry's write.
    if (auto* writer = hub.findChild<ActivityWriter*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *writer;
    }
    return *new ActivityWriter(hub);
}

ActivityWriter::ActivityWriter(AppServices& hub)
    : QObject(&hub), hub_(hub), store_(hub.model().sharedStore()) {
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "lirm.activity");
        run();
    });
}

ActivityWriter::~ActivityWriter() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // The hub's members are gone already (this is its child): only the store and the
    // application's own log are left.
    try {
        store_->writeQueuedAudit();
    } catch (const std::exception& error) {
        AppLog::write("ERROR", std::string("activity log: ") + error.what());
    }
}

void ActivityWriter::write(AuditEntry entry) {
    const AuditEntry noted = entry;
    if (store_->queueAudit(std::move(entry))) {
        {
            std::lock_guard guard(lock_);
            due_ = true;
        }
        wake_.notify_one();
    }
    hub_.model().noteAudit(noted);
}

std::optional<AuditEntry> ActivityWriter::entry(const std::string& id) const {
    // Every entry of the log is written through this writer or the hub's audit(), and
    // both note it in the model as they write it; otherwise the model only takes the log
    // as the store reads it back. So the model's copy is the store's, unless a write of
    // the log failed (and may have taken the entry with it) since the model last read
    // the log back here: then the store alone knows.
    if (store_->auditFailures() == failuresSeen_) {
        if (const AuditEntry* shown = hub_.model().auditEntry(id)) {
            return *shown;
        }
    }
    return store_->auditEntry(id);
}

void ActivityWriter::run() {
    for (;;) {
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return due_ || stopping_; });
            if (stopping_) {
                return;
            }
            due_ = false;
        }
        // Whatever gathered while the last batch was written goes in one transaction.
        try {
            store_->writeQueuedAudit();
        } catch (const std::exception& error) {
            report(error.what());
        }
    }
}

void ActivityWriter::report(const std::string& why) {
    // The model is the main thread's; the hub's log sink need not be safe elsewhere.
    QMetaObject::invokeMethod(
        this,
        [this, why] {
            hub_.log("ERROR", "activity log: " + why);
            // Counted before the read: a write failing during it leaves the count behind.
            const unsigned long long failures = store_->auditFailures();
            try {
                hub_.model().setAudit(
                    hub_.model().store().audit(static_cast<long long>(AppModel::auditLimit)));
            } catch (const std::exception&) {
                hub_.model().setAudit({});
            }
            failuresSeen_ = failures;
        },
        Qt::QueuedConnection);
}

} // namespace lirm
