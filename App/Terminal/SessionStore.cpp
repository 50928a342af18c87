/*
 * Keeps the terminal sessions in one map and compares before it writes, so that listeners of
 * sessionsChanged() hear nothing when a write leaves the map as it was.
 */
#include "App/Terminal/SessionStore.hpp"

#include <utility>

namespace lirm {

SessionStore::SessionStore(QObject* parent) : QObject(parent) {}

void SessionStore::setSessions(Sessions sessions) {
    if (sessions == sessions_) {
        return;
    }
    sessions_ = std::move(sessions);
    emit sessionsChanged();
}

std::optional<TerminalSession> SessionStore::get(const std::string& id) const {
    auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The early return also stops a listener that stores the same session again from setting off an
// endless round of signals.
void SessionStore::set(const std::string& id, TerminalSession session) {
    auto found = sessions_.find(id);
    if (found != sessions_.end() && found->second == session) {
        return;
    }
    sessions_[id] = std::move(session);
    emit sessionsChanged();
}

void SessionStore::clear(const std::string& id) {
    if (sessions_.erase(id) > 0) {
        emit sessionsChanged();
    }
}

} // namespace lirm
