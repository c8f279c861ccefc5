// The stage, stage merge, stage move and unstage operations inside the call frame: the caller's case policy and scan
// switch become the staging options, and the call's force switch (skipping the filters) goes with them.
#include "api/file/file_stage_bodies.h"

#include <string>
#include <utility>
#include <vector>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/stage/merge_resolution_restage.h"
#include "revision/stage/stage_move.h"
#include "revision/stage/stage_paths.h"
#include "revision/stage/unstage_paths.h"

namespace vesk::api {
namespace {

// Each operation copies its arguments and switches into a lambda, opens the repository for writing
// and runs a small coroutine that calls the engine and turns its result into the call's outcome.
// Stage, move and unstage pass the force switch on, while stage merge takes only paths. The case
// policy and the scan switch are the caller's choice for a plain stage alone.
revision::CaseChange case_change_of(uint32_t value) {
  if (value == VESK_CASE_CHANGE_KEEP) return revision::CaseChange::Keep;
  if (value == VESK_CASE_CHANGE_RENAME) return revision::CaseChange::Rename;
  // Any value other than the two above lands here, so an unknown number from the caller selects
  // the strict policy instead of being rejected as an argument.
  return revision::CaseChange::Error;
}

// The switch sits in the call's common arguments, so it is read the same way for every operation
// that uses it; any nonzero value means forced.
bool call_is_forced(const OperationCall& call) { return call.context.args().record().skip_filters != 0; }

// The paths are taken by value so that they live in the coroutine's frame and can be moved on to
// the engine.
asio::awaitable<CallOutcome> stage_files(revision::RepositoryRef repository, std::vector<std::string> paths,
                                         revision::StageOptions options, bool force) {
  auto staging = revision::stage_paths(std::move(repository), std::move(paths), options, force);
  auto staged = co_await std::move(staging);
  co_return CallOutcome::from_result(staged);
}

// The move arguments are read only for the two paths, so the options are built here: scanning is
// always on and the case policy keeps the default of StageOptions.
asio::awaitable<CallOutcome> stage_moved(revision::RepositoryRef repository, std::string from, std::string to,
                                         bool force) {
  revision::StageOptions options;
  options.scan = true;
  auto moving = revision::stage_move(std::move(repository), std::move(from), std::move(to), options, force);
  auto moved = co_await std::move(moving);
  co_return CallOutcome::from_result(moved);
}

// Passes default unstage options, so force is the one setting the caller can influence.
asio::awaitable<CallOutcome> unstage_files(revision::RepositoryRef repository, std::vector<std::string> paths,
                                           bool force) {
  auto unstaging = revision::unstage_paths(std::move(repository), std::move(paths), revision::UnstageOptions{}, force);
  auto unstaged = co_await std::move(unstaging);
  co_return CallOutcome::from_result(unstaged);
}

asio::awaitable<CallOutcome> stage_merged(revision::RepositoryRef repository, std::vector<std::string> paths) {
  auto staging = revision::stage_merge_paths(std::move(repository), std::move(paths));
  auto staged = co_await std::move(staging);
  co_return CallOutcome::from_result(staged);
}

}  // namespace

asio::awaitable<CallOutcome> file_stage(OperationCall& call, const VeskFileStageArgs& args) {
  revision::StageOptions options;
  options.case_change = case_change_of(args.case_change);
  options.scan = args.scan != 0;
  // Read before the lambda is built, so the operation captures a plain boolean and needs no
  // reference to the call.
  const bool force = call_is_forced(call);
  // The paths are converted to owned strings while the lambda is created, so the operation does
  // not reach back into the caller's argument record when it runs.
  RepositoryOperation operation = [paths = texts_of(args.paths), options, force](revision::RepositoryRef repository) {
    return stage_files(std::move(repository), paths, options, force);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> file_stage_move(OperationCall& call, const VeskFileStageMoveArgs& args) {
  const bool force = call_is_forced(call);
  RepositoryOperation operation = [from = text_of(args.from_path), to = text_of(args.to_path),
                                   force](revision::RepositoryRef repository) {
    // Both paths are copied out of the const capture into the coroutine's parameters. Their order
    // matters, because source and target have the same type and a swap would compile.
    return stage_moved(std::move(repository), from, to, force);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

// Does not read the force switch, so setting it has no effect on what this body hands to the
// engine.
asio::awaitable<CallOutcome> file_stage_merge(OperationCall& call, const VeskFileStageMergeArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](revision::RepositoryRef repository) {
    return stage_merged(std::move(repository), paths);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> file_unstage(OperationCall& call, const VeskFileUnstageArgs& args) {
  const bool force = call_is_forced(call);
  RepositoryOperation operation = [paths = texts_of(args.paths), force](revision::RepositoryRef repository) {
    return unstage_files(std::move(repository), paths, force);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
