// The steps that tie an opened repository to the running call: waiting for its background connect
// and registering the call's id with the connection, starting the end-of-call store tasks the call's
// switches ask for, and the body of the connect job that repository opening spawns. Run inside the
// call's task context; outside a call they act as for a call with every switch off.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"
#include "vesk/common.h"

namespace vesk::api {

// The repository of a finished call: the weak reference left, and the failure of the flush of a call
// that wrote (its stores could not be written, so its result must not read as success).
struct FinishedRepository {
  std::weak_ptr<revision::RepositoryContext> repository;
  std::optional<CallOutcome> flush_failure;
};

// Waits for a pending connect (a failed one does not fail the call), registers the call's id with the
// connection under the repository id, finishes the call's stores with the call's
// `repository_task_flag` (a call with write access waits until its writes are flushed, any other
// hands them to the flush task) and, when `periodic_task` is set, hands the repository to the
// keep-alive task; returns a weak reference and drops the strong one. An operation body calls it once
// it is done with the repository, before `release_repository_after_call`: the flush task ends the
// content store's background maintenance before it flushes.
asio::awaitable<FinishedRepository> open_repository_for_call(revision::RepositoryRef repository);

// The branch an operation works on: the one `branch` names when given and not empty, else the branch
// the working copy is on. A branch that cannot be found fails as "branch '<name>' not found", a working
// copy on no branch as "no current branch to operate on; specify --branch" (both `InvalidArguments`);
// other failures of the lookups are passed on.
asio::awaitable<Result<base::Id16, error_set::MetadataOpError>> select_branch_for_call(
    revision::RepositoryRef repository, std::optional<std::string> branch);

// How long the keep-alive task holds the repository for a call: none when `periodic_task` is off,
// else `periodic_interval` seconds (10 when 0).
std::optional<std::chrono::seconds> call_keep_alive(const VeskCommonArgs& common);

// Opens the connection of `request` with the running call's `connection_option` (0 outside a call)
// and, for a repository with an id, starts its storage session.
asio::awaitable<revision::ConnectOutcome> connect_repository_task(revision::ConnectRequest request);

}  // namespace vesk::api
