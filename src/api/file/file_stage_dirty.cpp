// The dirty-marking operations inside the call frame: the caller's paths become repository paths
// (one outside the working tree is reported and skipped) and the engine marks them dirty in the
// staged state; the call's force switch (skipping the filters) goes with them.
#include <string>
#include <utility>
#include <vector>

#include "api/file/file_stage_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "error_set/sets.h"
#include "revision/path/resolve.h"
#include "revision/stage/dirty_move_copy.h"
#include "revision/stage/dirty_paths.h"
#include "revision/stage/stage_records.h"

namespace vesk::api {
namespace {

using error_set::FileDirtyError;

// All three operations go through one helper that opens the repository for writing. Marking turns
// the inputs into repository paths first and passes the force switch on; move and copy hand their
// two texts to the engine unconverted and without that switch. In each case the engine's result
// becomes the call's outcome.
bool dirty_call_is_forced(const OperationCall& call) { return call.context.args().record().skip_filters != 0; }

// Awaits an engine operation that yields no value and converts its result. Move and copy share it
// because both return the same awaitable type, which is moved in since it can be awaited only
// once.
asio::awaitable<CallOutcome> outcome_of(asio::awaitable<revision::DirtyResult<void>> running) {
  auto done = co_await std::move(running);
  co_return CallOutcome::from_result(done);
}

asio::awaitable<CallOutcome> dirty_files(revision::RepositoryRef repository, std::vector<std::string> inputs,
                                         bool force) {
  // Without a working tree no input can be converted, so the call fails here before any path is
  // looked at, even when the list is empty.
  auto root = revision::working_tree_path(*repository);
  if (!root) {
    co_return CallOutcome::from_error(error_set::make_traced(
        FileDirtyError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  std::vector<revision::RepoPath> paths;
  // One bad input does not end the call. Of three inputs where the second cannot be converted, the
  // engine gets the first and third in their given order, and one event names the second as the
  // caller wrote it.
  for (const std::string& input : inputs) {
    auto path = revision::repo_path_from_fs_path(root->string(), input);
    if (!path) {
      revision::send_invalid_path_event(input);
      continue;
    }
    paths.push_back(std::move(*path));
  }
  // The list may be empty at this point, when there were no inputs or none could be converted. The
  // engine is still called, and its result decides the outcome.
  auto marking = revision::dirty_paths(std::move(repository), std::move(paths), force);
  auto marked = co_await std::move(marking);
  co_return CallOutcome::from_result(marked);
}

// The texts are owned by this coroutine and moved to the engine, with no check of the working tree
// here.
asio::awaitable<CallOutcome> dirty_moved(revision::RepositoryRef repository, std::string from, std::string to) {
  auto moving = revision::dirty_move(std::move(repository), std::move(from), std::move(to));
  co_return co_await outcome_of(std::move(moving));
}

asio::awaitable<CallOutcome> dirty_copied(revision::RepositoryRef repository, std::string from, std::string to) {
  auto copying = revision::dirty_copy(std::move(repository), std::move(from), std::move(to));
  co_return co_await outcome_of(std::move(copying));
}

// The call is held by reference across the await, so it must outlive this coroutine; the bodies
// below ensure that on their side by awaiting it directly.
asio::awaitable<CallOutcome> with_write_access(OperationCall& call, RepositoryOperation operation) {
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<CallOutcome> file_dirty(OperationCall& call, const VeskFileDirtyArgs& args) {
  const bool force = dirty_call_is_forced(call);
  RepositoryOperation operation = [paths = texts_of(args.paths), force](revision::RepositoryRef repository) {
    // The captured list is copied into the coroutine's own parameter, so the loop there does not
    // depend on the lambda staying alive.
    return dirty_files(std::move(repository), paths, force);
  };
  co_return co_await with_write_access(call, std::move(operation));
}

asio::awaitable<CallOutcome> file_dirty_move(OperationCall& call, const VeskFileDirtyMoveArgs& args) {
  RepositoryOperation operation = [from = text_of(args.from_path), to = text_of(args.to_path)](
                                      revision::RepositoryRef repository) {
    return dirty_moved(std::move(repository), from, to);
  };
  co_return co_await with_write_access(call, std::move(operation));
}

// Mirrors the move body and differs only in the engine operation it ends in. The first text is the
// source and the second the target.
asio::awaitable<CallOutcome> file_dirty_copy(OperationCall& call, const VeskFileDirtyCopyArgs& args) {
  RepositoryOperation operation = [from = text_of(args.from_path), to = text_of(args.to_path)](
                                      revision::RepositoryRef repository) {
    return dirty_copied(std::move(repository), from, to);
  };
  co_return co_await with_write_access(call, std::move(operation));
}

}  // namespace vesk::api
