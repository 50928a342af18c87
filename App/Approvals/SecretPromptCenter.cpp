#include "App/Approvals/SecretPromptCenter.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <QPointer>
#include <cstring>
#include <utility>

namespace lirm {

namespace {

// The code point of the well-formed UTF-8 sequence at `at` and its length; a
// length of 0 for anything ill-formed, which then ends the trimming.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return {0, 0};
    }
    if (at + length > text.size()) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        point = (point << 6) | (next & 0x3F);
    }
    return {point, length};
}

} // namespace

std::string SecretPromptCenter::trimmed(std::string_view value) {
    std::size_t begin = 0;
    while (begin < value.size()) {
        auto [point, length] = decodeAt(value, begin);
        if (length == 0 || !Unicode::isWhitespace(point)) {
            break;
        }
        begin += length;
    }
    std::size_t end = value.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) {
            --start;
        }
        auto [point, length] = decodeAt(value, start);
        if (length != end - start || !Unicode::isWhitespace(point)) {
            break;
        }
        end = start;
    }
    return std::string(value.substr(begin, end - begin));
}

SecretPromptCenter::SecretPromptCenter(std::shared_ptr<ApprovalClock> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : ApprovalClock::system()) {}

SecretPromptCenter::~SecretPromptCenter() {
    // A caller never resumed would keep its coroutine frames, and all they hold, for ever.
    withdrawAll();
}

void SecretPromptCenter::withdrawAll() {
    withdrawn_ = true;
    while (!waiters_.empty()) {
        // A resumed caller may answer others; each turn takes whoever still waits. A copy:
        // answering erases the entry the id is read from.
        const std::string id = pending_.empty() ? waiters_.begin()->first : pending_.front().id;
        submit(id, std::nullopt);
    }
}

QCoro::Task<std::optional<std::string>>
SecretPromptCenter::request(SecretPrompt prompt, double timeoutSeconds, ApprovalCancel cancel) {
    // Nobody is left to receive a value, or to type one; and a second caller
    // under one id would take the first one's place and leave it waiting for ever.
    if (cancel.cancelled() || withdrawn_ || waiters_.contains(prompt.id)) {
        co_return std::nullopt;
    }

    const std::string id = prompt.id;
    auto answer = std::make_shared<Answer>();
    Waiter waiter;
    waiter.answer = answer;
    waiter.timeout = clock_->after(ApprovalClock::delay(timeoutSeconds), [center = QPointer(this), id] {
        if (center) {
            center->submit(id, std::nullopt);
        }
    });
    waiter.withdrawal = cancel.onCancel(this, [this, id] { submit(id, std::nullopt); });
    waiters_.emplace(id, std::move(waiter));
    pending_.push_back(std::move(prompt));
    emit pendingChanged();
    if (onNew) {
        onNew();
    }
    // Resumed by submit(), on this thread; this object is not touched after.
    co_return co_await *answer;
}

std::string SecretPromptCenter::draft(const std::string& id) const {
    const auto found = drafts_.find(id);
    return found == drafts_.end() ? std::string() : found->second;
}

void SecretPromptCenter::setDraft(const std::string& id, std::string text) {
    // A draft for a prompt nobody waits for would stay in memory for ever.
    if (!waiters_.contains(id)) {
        return;
    }
    dropDraft(id);
    if (!text.empty()) {
        drafts_.emplace(id, std::move(text));
    }
}

void SecretPromptCenter::dropDraft(const std::string& id) {
    if (auto found = drafts_.find(id); found != drafts_.end()) {
        ::explicit_bzero(found->second.data(), found->second.size());
        drafts_.erase(found);
    }
}

void SecretPromptCenter::submit(const std::string& id, std::optional<std::string> value) {
    dropDraft(id);
    const auto removed = std::erase_if(pending_, [&](const auto& item) { return item.id == id; });
    std::shared_ptr<Answer> answer;
    if (auto found = waiters_.find(id); found != waiters_.end()) {
        answer = std::move(found->second.answer);
        waiters_.erase(found);
    }
    if (removed > 0) {
        emit pendingChanged();
    }
    if (!answer) {
        return;
    }
    std::optional<std::string> entered;
    if (value) {
        std::string text = trimmed(*value);
        if (!text.empty()) {
            entered = std::move(text);
        }
    }
    answer->resume(std::move(entered));
}

} // namespace lirm
