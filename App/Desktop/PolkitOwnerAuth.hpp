#pragma once
// Owner authentication through polkit: runs
//     pkcheck --action-id dev.lirm.Lirm.auth-self
//             --process <pid>,<start time>,<uid> --allow-user-interaction
// for this process and waits for it without blocking the main loop. The
// action (Resources/polkit/dev.lirm.Lirm.policy) is auth_self, so the
// session's polkit agent asks for the user's own password every time.
//
// Fails closed, each time with a message for the user: pkcheck missing or not
// startable, no agent in the session, the dialog dismissed, a wrong password,
// any other pkcheck error, a crash, or no answer within the limit (pkcheck is
// then killed).
#include "App/Desktop/OwnerAuth.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace lirm {

class PolkitOwnerAuth : public OwnerAuth {
public:
    static constexpr const char* actionId = "dev.lirm.Lirm.auth-self";
    static constexpr std::chrono::milliseconds defaultLimit = std::chrono::minutes(5);

    // `program` empty: pkcheck from the system's own folders (/usr/bin, /bin,
    // /usr/local/bin), never through PATH, so a program planted in a folder of
    // the user's PATH cannot answer for polkit.
    explicit PolkitOwnerAuth(std::string program = {}, std::chrono::milliseconds limit = defaultLimit);

    QCoro::Task<OwnerAuthResult> authenticate(std::string reason) override;

    // The arguments given to pkcheck for this process.
    static std::vector<std::string> arguments();

private:
    std::string program_;
    std::chrono::milliseconds limit_;
};

} // namespace lirm
