#pragma once
// A terminal's own choice of accounts and variable sets (`lirm use`), and the text that
// shows it. sessionUse records the choice in the session store, above the folder
// bindings and below a command's own choices, and writes one "session.use" activity
// entry; clearing drops the choice and writes nothing.
//
// Main thread only. Two requests for the same terminal are applied one after the other;
// the later one wins per platform.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"
#include "LirmIPC/IPCRecords.hpp"

#include <string>

namespace lirm {

class AppServices;

namespace SessionAnswers {

// {"message"}. Every word is looked up before anything is stored: an unknown account
// throws ServiceError::notFound("account <word>"), a turned-off one
// ServiceError::invalid("<ref> is turned off."), an unknown set
// ServiceError::notFound("var set <word>"), and the stored session stays as it was.
// The entry's caller is user, or ai when the context says the request came from an agent.
JSONValue sessionUse(AppServices& hub, const SessionUse& use, const RequestContext& context = {});

// {"message"}: the terminal's choices, or how to make one.
JSONValue sessionText(const AppServices& hub, const std::string& session);

} // namespace SessionAnswers

} // namespace lirm
