// Repository status and state verification. Both come in a reading form and, when the arguments ask
// for changes to the staged state (a scan, a dirty check or a reset for status, healing for the
// verification), a writing form: the frame then holds the repository's write token for the call
// and the repository is opened for writing.
#include <string>
#include <utility>
#include <vector>

#include "api/frame/path_arguments.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/frame/write_shapes.h"
#include "api/repository/repository_bodies.h"
#include "revision/scan/mtime_records.h"

namespace vesk::api {
namespace {

revision::RepositoryAccess access_for(bool writes) {
  return writes ? revision::RepositoryAccess::Write : revision::RepositoryAccess::Read;
}

// Every flag as a boolean: a caller's 2 is the walk's true.
revision::RepositoryStatusOptions status_options(const VeskRepositoryStatusArgs& args) {
  revision::RepositoryStatusOptions options;
  options.staged = args.staged != 0;
  options.scan = args.scan != 0;
  options.check_dirty = args.check_dirty != 0;
  options.reset = args.reset != 0;
  options.sync_point = args.sync_point != 0;
  options.revision_only = args.revision_only != 0;
  options.count = args.count != 0;
  return options;
}

asio::awaitable<CallOutcome> run_status(revision::RepositoryRef repository, revision::RepositoryStatusOptions options,
                                        std::vector<std::string> paths) {
  auto walking = status_with_user_paths(std::move(repository), options, std::move(paths));
  auto walked = co_await std::move(walking);
  co_return walked ? CallOutcome::success() : CallOutcome::from_error(walked.error());
}

asio::awaitable<CallOutcome> run_verify_state(revision::RepositoryRef repository, std::string path, bool heal) {
  auto verifying = verify_state_with_path(std::move(repository), std::move(path), heal);
  auto verified = co_await std::move(verifying);
  co_return verified ? CallOutcome::success() : CallOutcome::from_error(verified.error());
}

}  // namespace

asio::awaitable<CallOutcome> repository_status(OperationCall& call, const VeskRepositoryStatusArgs& args) {
  const revision::RepositoryStatusOptions options = status_options(args);
  std::vector<std::string> paths = texts_of(args.paths);
  // A scan of the whole tree looks up the time record of every file: the key-value store's buckets
  // are read beside the opening and the status's first steps instead of after them.
  revision::StoresOpenedHook stores_opened;
  if (options.scan && !options.revision_only && paths.empty()) stores_opened = revision::start_file_mtime_preload;
  RepositoryOperation operation = [options, paths = std::move(paths)](revision::RepositoryRef repository) {
    return run_status(std::move(repository), options, paths);
  };
  auto running = call_with_repository(call, access_for(takes_write_token(args)), std::move(operation),
                                      std::move(stores_opened));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> repository_verify_state(OperationCall& call, const VeskRepositoryVerifyStateArgs& args) {
  RepositoryOperation operation = [path = text_of(args.path), heal = args.heal != 0](
                                      revision::RepositoryRef repository) {
    return run_verify_state(std::move(repository), path, heal);
  };
  auto running = call_with_repository(call, access_for(takes_write_token(args)), std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
