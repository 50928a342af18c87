#pragma once
// Who asked for one request, handed explicitly to every operation that serves it:
// the caller the transport vouches for, the AI agent on whose behalf it runs, the
// helper connection it came on (ids issued to that peer are remembered there so
// that its follow-ups are accepted only for what it was given) and the handle the
// requester cancels when it goes away, which withdraws any question still waiting
// for the user. A helper's exec request also carries the vault's confirmation of what
// it keeps in memory, started when the request arrived.
//
// Never kept in thread-local or global state: each request carries its own.
#include "App/Approvals/ApprovalCancel.hpp"
#include "LirmCore/Models/Audit.hpp"

#include <memory>
#include <optional>
#include <string>

namespace lirm {

class IPCConnection;
class KeptSecrets;

struct RequestContext {
    // The caller the transport itself established (an MCP tool call, or a peer that
    // runs under an AI agent, is ai); none when only the request's own word is known.
    std::optional<Caller> caller;
    // The AI agent being served (the agent of an MCP call, or the one the peer runs
    // under when it is known); none otherwise.
    std::optional<std::string> agentName;
    // The helper connection the request came on; none for requests made inside
    // the application.
    std::shared_ptr<IPCConnection> connection;
    // Cancelled by the requester's side when it goes away.
    ApprovalCancel cancel;
    // Started for this request alone, never handed on to another; none for requests
    // made inside the application and for other methods.
    std::shared_ptr<const KeptSecrets> kept;

    // The caller a request is served as: ai when either the request or the
    // transport says ai (an agent's request is never served as less restricted),
    // otherwise what the request says.
    Caller effectiveCaller(Caller requested) const {
        if (requested == Caller::ai || caller == Caller::ai) {
            return Caller::ai;
        }
        return requested;
    }
};

} // namespace lirm
