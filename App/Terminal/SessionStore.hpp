#pragma once
// Every terminal session the application knows, by session id ("lirm-" and 8 lower-case hex
// characters). Starts empty, is never written to disk, and is forgotten when the application
// quits; closing a terminal tab leaves its entry in place.
//
// Observable: sessionsChanged() follows every change (and only a change). Main thread only.
#include "App/Terminal/TerminalSession.hpp"

#include <QObject>
#include <map>
#include <optional>
#include <string>

namespace lirm {

class SessionStore : public QObject {
    Q_OBJECT

public:
    using Sessions = std::map<std::string, TerminalSession>;

    explicit SessionStore(QObject* parent = nullptr);

    const Sessions& sessions() const { return sessions_; }
    // Replaces every entry at once (for operations that rewrite several sessions together).
    void setSessions(Sessions sessions);

    std::optional<TerminalSession> get(const std::string& id) const;
    // Stores the session under the id, replacing any entry there.
    void set(const std::string& id, TerminalSession session);
    // Removes the entry; an id without entry changes nothing.
    void clear(const std::string& id);

signals:
    void sessionsChanged();

private:
    Sessions sessions_;
};

} // namespace lirm
