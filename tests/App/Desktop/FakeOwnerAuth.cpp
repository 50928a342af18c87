/*
 * Answers authenticate() from grants_ at once, or, after hold(), parks the caller on a one-shot
 * kept in held_ until release() resumes it.
 */
#include "App/Desktop/FakeOwnerAuth.hpp"

#include <utility>

namespace lirm {

FakeOwnerAuth::FakeOwnerAuth(bool grants) : grants_(grants) {}

void FakeOwnerAuth::setGrants(bool grants) {
    grants_ = grants;
}

void FakeOwnerAuth::hold() {
    holding_ = true;
}

void FakeOwnerAuth::release(bool grants) {
    holding_ = false;
    // The list is emptied before anyone is resumed, so a caller that asks again does not change
    // the vector being walked.
    auto waiting = std::exchange(held_, {});
    for (auto& slot : waiting) {
        slot->resume(answer(grants));
    }
}

OwnerAuthResult FakeOwnerAuth::answer(bool grants) {
    return grants ? OwnerAuthResult::granted() : OwnerAuthResult::refused("Your password was not confirmed.");
}

QCoro::Task<OwnerAuthResult> FakeOwnerAuth::authenticate(std::string reason) {
    reasons_.push_back(std::move(reason));
    if (!holding_) {
        co_return answer(grants_);
    }
    // Shared by held_ and this coroutine, which still needs the slot once release() has let go of
    // its copy.
    auto slot = std::make_shared<ApprovalOneShot<OwnerAuthResult>>();
    held_.push_back(slot);
    co_return co_await *slot;
}

} // namespace lirm
