/*
 * Keeps the state of one job and hands it out in two forms: Qt values for QML and a JSON object
 * for other callers. Each plain setter compares first and assigns before it emits, so a slot that
 * reads the job back sees the new value and a repeated value causes no signal. finish() goes
 * through the same setters and then stamps the end time. The JSON form carries only the end of the
 * output, cut between user-perceived characters so that an emoji or accented letter is not split.
 */
#include "App/Jobs/Job.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <QUuid>
#include <chrono>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <utility>

namespace lirm {

namespace {

// Walks grapheme boundaries backwards over the UTF-8 bytes themselves, so a large output is
// never copied just to keep its end.
std::string lastCharacters(std::string_view text, std::size_t limit) {
    if (text.empty() || limit == 0) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::size_t start = 0;
    // Creating the iterator can fail, so it is touched only after the status has been checked.
    if (U_SUCCESS(status)) {
        it->setText(utext, status);
    }
    if (U_SUCCESS(status)) {
        // last() is the end of the text and each previous() steps back one character. For "abc"
        // and limit 2 the boundary goes 3, 2, 1 and the tail is "bc"; a text shorter than the
        // limit stops at 0 and is kept whole.
        int32_t boundary = it->last();
        for (std::size_t taken = 0; taken < limit && boundary > 0; ++taken) {
            boundary = it->previous();
        }
        start = boundary > 0 ? static_cast<std::size_t>(boundary) : 0;
    } else {
        // Without ICU's rules count code points, which never keeps more than the limit.
        std::u32string points = Unicode::codePoints(text);
        if (points.size() > limit) {
            points.erase(0, points.size() - limit);
        }
        utext_close(utext);
        return Unicode::fromCodePoints(points);
    }
    it.reset();
    utext_close(utext);
    std::string tail(text.substr(start));
    // Only a tail with malformed bytes is rebuilt through code points; a well-formed one is kept
    // byte for byte.
    if (!Unicode::isValidUTF8(tail)) {
        tail = Unicode::fromCodePoints(Unicode::codePoints(tail));
    }
    return tail;
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// An absent value becomes an invalid QVariant, which QML sees as undefined, so it stays distinct
// from an empty string.
QVariant qoptional(const std::optional<std::string>& text) {
    return text ? QVariant(qtext(*text)) : QVariant();
}

// Anything finer than a millisecond is cut off, and the result is in UTC.
QDateTime qdate(Date date) {
    using namespace std::chrono;
    return QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(date.time_since_epoch()).count(),
                                          Qt::UTC);
}

// Absence becomes an explicit null, so the key is still present in the JSON object.
JSONValue optionalValue(const std::optional<std::string>& text) {
    return text ? JSONValue(*text) : JSONValue(nullptr);
}

} // namespace

std::string_view toString(JobState state) {
    switch (state) {
    case JobState::running:
        return "running";
    case JobState::succeeded:
        return "succeeded";
    case JobState::failed:
        return "failed";
    case JobState::cancelled:
        return "cancelled";
    }
    return "running";
}

// Searches through toString, so the two directions cannot drift apart; a new state must also be in
// allJobStates to be found.
std::optional<JobState> jobStateFromString(std::string_view text) {
    for (JobState state : allJobStates) {
        if (toString(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

Job::Job(std::string kind, std::string platform, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString()),
      kind_(std::move(kind)), platform_(std::move(platform)), startedAt_(std::chrono::system_clock::now()) {}

void Job::setState(JobState state) {
    if (state != state_) {
        state_ = state;
        emit stateChanged();
    }
}

void Job::setAccountRef(std::optional<std::string> accountRef) {
    if (accountRef != accountRef_) {
        accountRef_ = std::move(accountRef);
        emit accountRefChanged();
    }
}

void Job::setIdentity(std::optional<std::string> identity) {
    if (identity != identity_) {
        identity_ = std::move(identity);
        emit identityChanged();
    }
}

void Job::setMessage(std::string message) {
    if (message != message_) {
        message_ = std::move(message);
        emit messageChanged();
    }
}

void Job::setOutput(std::string output) {
    if (output != output_) {
        output_ = std::move(output);
        emit outputChanged();
    }
}

// A slot on stateChanged runs before the message and the end time are updated. Whoever needs all
// three together should wait for finishedAtChanged, which is emitted on every call.
void Job::finish(JobState state, std::string message) {
    setState(state);
    setMessage(std::move(message));
    finishedAt_ = std::chrono::system_clock::now();
    emit finishedAtChanged();
}

JSONValue Job::json() const {
    return JSONValue::object({
        {"job_id", id_},
        {"kind", kind_},
        {"platform", platform_},
        {"state", toString(state_)},
        {"account", optionalValue(accountRef_)},
        {"identity", optionalValue(identity_)},
        {"message", message_},
        {"output_tail", lastCharacters(output_, outputTailLimit)},
    });
}

QString Job::qmlId() const {
    return qtext(id_);
}
QString Job::qmlKind() const {
    return qtext(kind_);
}
QString Job::qmlPlatform() const {
    return qtext(platform_);
}
QString Job::qmlState() const {
    return qtext(std::string(toString(state_)));
}
QVariant Job::qmlAccountRef() const {
    return qoptional(accountRef_);
}
QVariant Job::qmlIdentity() const {
    return qoptional(identity_);
}
QString Job::qmlMessage() const {
    return qtext(message_);
}
QString Job::qmlOutput() const {
    return qtext(output_);
}
QDateTime Job::qmlStartedAt() const {
    return qdate(startedAt_);
}
// Until finish() has run this is an invalid QDateTime.
QDateTime Job::qmlFinishedAt() const {
    return finishedAt_ ? qdate(*finishedAt_) : QDateTime();
}

} // namespace lirm
