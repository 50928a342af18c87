#pragma once
// The secret prompt center: the prompts that wait for the user to type a
// secret in the application's window, and the callers that wait for the
// value. A caller awaits request(); it resumes exactly once, with the first
// of: the user's submit (the value trimmed of white space and line breaks at
// both ends; none for cancel or a value that trims to nothing), the time-out
// (none), or the requester going away (its cancellation handle; none). Later
// answers for the same id are ignored.
//
// The center never logs, stores or shows a value; it only hands it to the
// waiting caller. Main thread only; never throws. No caller is left waiting for
// ever: when the center ends (withdrawAll(), which the hub calls while it ends,
// or the destructor) every waiting caller resumes with none.
#include "App/Approvals/ApprovalCancel.hpp"
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/ApprovalOneShot.hpp"
#include "App/Approvals/SecretPrompt.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class SecretPromptCenter : public QObject {
    Q_OBJECT

public:
    explicit SecretPromptCenter(std::shared_ptr<ApprovalClock> clock = ApprovalClock::system(),
                                QObject* parent = nullptr);
    ~SecretPromptCenter() override;

    // The entered value, or none when cancelled, empty, timed out or
    // withdrawn. A handle already cancelled, or an id that is already
    // waiting, answers none at once.
    QCoro::Task<std::optional<std::string>> request(SecretPrompt prompt, double timeoutSeconds,
                                                    ApprovalCancel cancel = {});

    // The sheet's save (a value) or cancel (none); nothing when nobody waits
    // for the id any more.
    void submit(const std::string& id, std::optional<std::string> value);

    // Answers every waiting caller with none, oldest first, and from then on
    // every new prompt at once: for the end of the center's owner, called while
    // everything the resumed callers touch is still there.
    void withdrawAll();

    // Oldest first.
    const std::vector<SecretPrompt>& pending() const { return pending_; }

    // The text typed so far into a waiting prompt's sheet, so that a sheet made
    // again for it (after an approval took its place) shows it. Only for a
    // pending id; dropped, its bytes overwritten, when the prompt leaves
    // pending(). Never logged or shown by the center.
    std::string draft(const std::string& id) const;
    void setDraft(const std::string& id, std::string text);

    // Called after a prompt joins pending().
    std::function<void()> onNew;

    // White space and line breaks (Unicode White_Space) removed from both ends;
    // the bytes in between are kept exactly.
    static std::string trimmed(std::string_view value);

signals:
    void pendingChanged();

private:
    using Answer = ApprovalOneShot<std::optional<std::string>>;
    struct Waiter {
        std::shared_ptr<Answer> answer;
        std::unique_ptr<ApprovalTimer> timeout;
        ApprovalCancel::Subscription withdrawal;
    };

    std::shared_ptr<ApprovalClock> clock_;
    std::vector<SecretPrompt> pending_;
    std::map<std::string, Waiter> waiters_;
    std::map<std::string, std::string> drafts_;
    bool withdrawn_ = false;

    void dropDraft(const std::string& id);
};

} // namespace lirm
