// The branch operations on an opened repository, apart from the call frame that opens and releases
// it: each sends its events to the caller of the running call and returns the call's result. Run
// inside the call's task context; the writing ones need a repository opened with the write token.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "error_set/convert.h"
#include "error_set/sets.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

// `error` in the branch set with one more frame, without a message, at the caller's position.
template <class E>
error_set::Traced<error_set::BranchError> into_branch_error(
    error_set::Traced<E> error, std::source_location where = std::source_location::current()) {
  auto converted = error_set::convert_into<error_set::BranchError>(std::move(error));
  converted.trace.push(error_set::TraceFrame::at(where));
  return converted;
}

// The most entry tasks of one listing group that are left unfinished before the next is spawned.
inline constexpr size_t kMaxListEntryTasks = 100;

asio::awaitable<CallOutcome> list_branches(revision::RepositoryRef repository, bool archived);
asio::awaitable<CallOutcome> report_branch_info(revision::RepositoryRef repository, std::string branch);
asio::awaitable<CallOutcome> change_branch_protection(revision::RepositoryRef repository, std::string branch,
                                                      bool protect);
asio::awaitable<CallOutcome> archive_branch(revision::RepositoryRef repository, std::string branch);

struct BranchDiffRequest {
  std::string source;
  std::string target;
  std::string path;
  bool auto_resolve = false;
};
asio::awaitable<CallOutcome> report_branch_diff(revision::RepositoryRef repository, BranchDiffRequest request);

}  // namespace vesk::api
