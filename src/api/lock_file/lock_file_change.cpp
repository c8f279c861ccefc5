// Acquire and release: the argument records turned into the engine's values, one engine operation
// each, and its outcome as the call's result.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/frame/record_text.h"
#include "api/lock_file/lock_file_bodies.h"
#include "api/lock_file/lock_file_call.h"
#include "revision/lock/acquire_file_locks.h"
#include "revision/lock/release_file_locks.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> acquire_on(revision::RepositoryRef repository, std::vector<std::string> paths,
                                        std::string branch, revision::LockCallFlags flags) {
  auto acquiring =
      revision::acquire_file_locks(std::move(repository), std::move(paths), std::move(branch), std::nullopt, flags);
  co_return CallOutcome::from_result(co_await std::move(acquiring));
}

asio::awaitable<CallOutcome> release_on(revision::RepositoryRef repository, std::vector<std::string> paths,
                                        std::string branch, std::string owner, std::string owner_id,
                                        revision::LockCallFlags flags) {
  auto releasing = revision::release_file_locks(std::move(repository), std::move(paths), std::move(branch),
                                                std::move(owner), std::move(owner_id), flags);
  co_return CallOutcome::from_result(co_await std::move(releasing));
}

}  // namespace

asio::awaitable<CallOutcome> lock_file_acquire(OperationCall& call, const VeskLockFileAcquireArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths), branch = text_of(args.branch),
                             flags = call_lock_flags(call)](revision::RepositoryRef repository) {
    return acquire_on(std::move(repository), paths, branch, flags);
  };
  auto running = run_lock_operation(call, std::move(operation));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> lock_file_release(OperationCall& call, const VeskLockFileReleaseArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths), branch = text_of(args.branch),
                             owner = text_of(args.owner), owner_id = text_of(args.owner_id),
                             flags = call_lock_flags(call)](revision::RepositoryRef repository) {
    return release_on(std::move(repository), paths, branch, owner, owner_id, flags);
  };
  auto running = run_lock_operation(call, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
