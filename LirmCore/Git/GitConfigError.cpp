/*
 * Builds the user-visible message for each kind of refusal; the kind travels beside the text, so
 * callers can tell the cases apart without reading it.
 */
#include "LirmCore/Git/GitConfigError.hpp"

#include "LirmCore/Git/GitConfig.hpp"

namespace lirm {

GitConfigError GitConfigError::controlCharacter(std::string_view what) {
    return GitConfigError(Kind::controlCharacter,
                          std::string(what) + " holds a control character, which a git configuration file "
                                              "cannot hold.");
}

GitConfigError GitConfigError::unclosedBlock() {
    // Both markers come from the constants replaceBlock compares with, so a user can copy the
    // missing line from the message.
    return GitConfigError(Kind::unclosedBlock,
                          "the line \"" + std::string(GitConfig::beginMarker) + "\" has no line \"" +
                              std::string(GitConfig::endMarker) +
                              "\" after it, so Lirm cannot tell where its block ends and leaves the file "
                              "alone. Add the end line below the block, or delete the block.");
}

GitConfigError GitConfigError::notUTF8(std::string_view file) {
    return GitConfigError(Kind::notUTF8, std::string(file) + " is not UTF-8 text, so Lirm leaves it alone.");
}

// Returns a new error and leaves this one unchanged. Contexts stack outermost first:
// within("a").within("b") reads "b: a: …".
GitConfigError GitConfigError::within(std::string_view context) const {
    return GitConfigError(kind_, std::string(context) + ": " + what());
}

} // namespace lirm
