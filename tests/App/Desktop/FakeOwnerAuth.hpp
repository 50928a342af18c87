#pragma once
// Owner authentication for tests: answers with a set result at once, or, while
// held, keeps every question waiting until release(). Records each reason.
#include "App/Approvals/ApprovalOneShot.hpp"
#include "App/Desktop/OwnerAuth.hpp"

#include <memory>
#include <string>
#include <vector>

namespace lirm {

class FakeOwnerAuth : public OwnerAuth {
public:
    explicit FakeOwnerAuth(bool grants = true);

    // The answer to later questions that are not held.
    void setGrants(bool grants);
    // While held, questions wait; release() answers all that wait.
    void hold();
    void release(bool grants);

    const std::vector<std::string>& reasons() const { return reasons_; }
    std::size_t waiting() const { return held_.size(); }

    QCoro::Task<OwnerAuthResult> authenticate(std::string reason) override;

private:
    static OwnerAuthResult answer(bool grants);

    bool grants_;
    bool holding_ = false;
    std::vector<std::string> reasons_;
    std::vector<std::shared_ptr<ApprovalOneShot<OwnerAuthResult>>> held_;
};

} // namespace lirm
