#pragma once
// Puts `.lirm.toml` files that nobody has decided on to the user, in the background:
// a request that meets one never waits for the answer (it goes on without the file),
// while the approval center shows the file's path and everything it would bind. At
// most one question per file content is open at a time; a newer content of the same
// file withdraws the question about the older one.
//
// Only the user's own answer in the window decides: the question is userOnly, so the
// auto-approve mode never answers it, and an agent has no way to answer questions.
// The answer is kept in FolderTrust: an approval trusts that content (and a known
// folder's binding is then imported from it, see Startup::importFolderFile), a denial
// refuses it, so it is not asked about again until the file changes. A question that
// times out or is withdrawn decides nothing. Each decision writes one activity entry,
// action "folder.trust", decision "approved" or "denied".
//
// Main thread only; never throws.
#include "App/Approvals/ApprovalCancel.hpp"
#include "App/Approvals/ApprovalRequest.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include <map>
#include <string>
#include <vector>

namespace lirm {

class AppModel;
class AppServices;

class FolderTrustQuestions {
public:
    // Seconds a question stays open; afterwards the next request that meets the file asks again.
    static constexpr double timeout = 300;

    explicit FolderTrustQuestions(AppServices& hub) : hub_(hub) {}
    FolderTrustQuestions(const FolderTrustQuestions&) = delete;
    FolderTrustQuestions& operator=(const FolderTrustQuestions&) = delete;

    // Asks about each file whose content nobody decided on and that is not being asked
    // about already; refused contents are not asked about.
    void ask(const std::vector<UntrustedFile>& files);

    // Whether a question about exactly this content is open.
    bool isAsking(const std::string& path, const std::string& sha256) const;

    // The question (userOnly): title "Trust this .lirm.toml?", the file and what it binds (accounts,
    // variable sets, variables with their values unless they look secret, output, inherit
    // off, what would still be dropped) in the reason, every text made printable.
    static ApprovalRequest question(const AppModel& model, const UntrustedFile& file, std::string id,
                                    Date now);

    // Forgets the open question with this id once it is answered; false when a question
    // about a newer content of the file has taken its place.
    bool close(const std::string& path, const std::string& id);

    // Withdraws every open question without deciding on it (the hub is ending): the
    // questions leave the window and their waits end now, recording nothing.
    void withdrawAll();

private:
    struct Open {
        std::string sha256;
        std::string id;
        ApprovalCancel cancel;
    };

    AppServices& hub_;
    // File path to its open question.
    std::map<std::string, Open> open_;
};

} // namespace lirm
