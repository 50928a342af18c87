#pragma once
// `lirm bind` from inside a project folder: choose which account of which CLI the folder
// (or, with `global`, every folder) uses, remove such choices, or copy the choices of
// another folder or of the global binding. Every word is resolved against the known
// platforms and accounts before anything is saved, so a typing error changes nothing.
// The binding is saved through FolderOperations::saveBinding, which writes the activity
// entry; the answer is a confirmation line and the accounts that now apply.
//
// Words: a platform word followed by an account word ("claude work", "gh personal:read-only"),
// or a single account word ("work", "gh/work", "work:read-only"). A word after ":" asks
// for that credential kind.
//
// Errors (all before anything is saved): ServiceError::invalid for a working folder or a
// folder to copy from that is not an absolute path; ServiceError::notFound "settings for
// <folder>. Bind that folder first.", "tool <word>", "<platform> account <word>. Accounts:
// <names>", "account <word>"; and any error of saveBinding.
//
// An AI caller's binding of every folder (the global one, or "/", the home folder or a
// folder above it; WideBinding) waits for the user's approval before it is saved; not
// approved: ServiceError::denied "The user did not approve: <title>", nothing saved.
//
// Main thread only; the binding is read, edited and saved without suspending, except
// for that approval.
#include "App/Requests/RequestContext.hpp"
#include "LirmIPC/IPCRecords.hpp"

#include <QCoro/QCoroTask>
#include <string>

namespace lirm {

class AppServices;

namespace BindOperation {

// The lines joined by "\n": "Saved for <label>." when something was saved, then for a
// folder the accounts that now apply there ("  <binary, 10 wide> <ref>  (<layer>)", or the
// hint for a folder without any), for the global target its choices ("  <platform>/<choice>").
// The entry's caller is user, or ai when the context says the request came from an agent.
QCoro::Task<std::string> bind(AppServices& hub, BindRequest request, RequestContext context = {});

} // namespace BindOperation

} // namespace lirm
