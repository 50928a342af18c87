#pragma once
// Device-owner authentication: the user proves, with their password, that they
// are the person at this session before Lirm does something an AI agent or a
// script must not be able to confirm on its own (approving a request that asks
// for it, showing a secret value).
//
// Implementations: PolkitOwnerAuth (the desktop's polkit agent) and
// FakeOwnerAuth (tests). Main thread; authenticate() never blocks the main loop
// and never throws: anything that goes wrong is "not authenticated".
#include <QCoro/QCoroTask>
#include <string>
#include <utility>

namespace lirm {

struct OwnerAuthResult {
    bool authenticated = false;
    // Why not, in words for the user; empty when authenticated.
    std::string message;

    static OwnerAuthResult granted() { return {true, {}}; }
    static OwnerAuthResult refused(std::string why) { return {false, std::move(why)}; }
};

class OwnerAuth {
public:
    virtual ~OwnerAuth() = default;

    // `reason` says what the password is for ("approve: …"), for dialogs
    // that can show a text of the caller's.
    virtual QCoro::Task<OwnerAuthResult> authenticate(std::string reason) = 0;
};

} // namespace lirm
