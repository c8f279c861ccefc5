// The branch operations inside the call frame: each opens the call's repository (for writing when
// the operation changes a branch), runs the operation on it and hands back its result.
#include "api/branch/branch_bodies.h"

#include <string>
#include <utility>

#include "api/branch/branch_operations.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"

namespace vesk::api {
namespace {

// Turns the argument records of six operations into closures and runs each one against the call's
// repository. Each body takes the values it needs out of `args`, wraps them in a
// RepositoryOperation, picks Read or Write access and passes both to the helper below, which
// yields the outcome of call_with_repository unchanged. List, info and diff ask for Read; protect,
// unprotect and archive ask for Write. The closures are plain functions that return the
// operation's awaitable.
asio::awaitable<CallOutcome> with_repository(OperationCall& call, revision::RepositoryAccess access,
                                             RepositoryOperation operation) {
  auto running = call_with_repository(call, access, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<CallOutcome> branch_list(OperationCall& call, const VeskBranchListArgs& args) {
  const bool archived = args.archived != 0;
  RepositoryOperation operation = [archived](revision::RepositoryRef repository) {
    return list_branches(std::move(repository), archived);
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
}

asio::awaitable<CallOutcome> branch_info(OperationCall& call, const VeskBranchInfoArgs& args) {
  // An empty name is passed on as it is; report_branch_info then puts the working copy's branch in
  // its place.
  RepositoryOperation operation = [branch = text_of(args.branch)](revision::RepositoryRef repository) {
    return report_branch_info(std::move(repository), branch);
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
}

asio::awaitable<CallOutcome> branch_diff(OperationCall& call, const VeskBranchDiffArgs& args) {
  // The braces fill the request by member order, and the first three members are all texts, so
  // reordering them in BranchDiffRequest would swap them without a compile error.
  BranchDiffRequest request{text_of(args.source), text_of(args.target), text_of(args.path), args.auto_resolve != 0};
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return report_branch_diff(std::move(repository), request);
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
}

asio::awaitable<CallOutcome> branch_protect(OperationCall& call, const VeskBranchProtectArgs& args) {
  RepositoryOperation operation = [branch = text_of(args.branch)](revision::RepositoryRef repository) {
    return change_branch_protection(std::move(repository), branch, true);
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
}

asio::awaitable<CallOutcome> branch_unprotect(OperationCall& call, const VeskBranchUnprotectArgs& args) {
  // Differs from branch_protect only in the final `false`, so a change to one of the two closures
  // normally belongs in the other.
  RepositoryOperation operation = [branch = text_of(args.branch)](revision::RepositoryRef repository) {
    return change_branch_protection(std::move(repository), branch, false);
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
}

asio::awaitable<CallOutcome> branch_archive(OperationCall& call, const VeskBranchArchiveArgs& args) {
  RepositoryOperation operation = [branch = text_of(args.branch)](revision::RepositoryRef repository) {
    return archive_branch(std::move(repository), branch);
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
}

}  // namespace vesk::api
