// The revert operation: the revision the caller names is resolved and its changes are taken back on
// top of the current revision; a revert that brought no conflict is committed at once with the
// caller's message, unless the caller asked to leave it pending or the call runs dry.
#include <string>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "api/revision/revert_bodies.h"
#include "revision/commit/commit_staged_revision.h"
#include "revision/commit/dirty_reapply.h"
#include "revision/history/revision_spec.h"
#include "revision/revert/revision_revert.h"

namespace vesk::api {
namespace {

using error_set::MergeError;

struct RevertRequest {
  std::string revision;
  std::string message;
  bool no_commit = false;
  bool dry_run = false;
  revision::RevisionLookup lookup;
};

asio::awaitable<CallOutcome> commit_revert(revision::RepositoryRef repository, std::string message) {
  revision::CommitRequest commit;
  commit.message = std::move(message);
  commit.repository = std::move(repository);
  commit.apply_dirty_paths = revision::reapply_dirty_paths;
  auto committing = revision::commit_with_arrays(std::move(commit));
  auto committed = co_await std::move(committing);
  if (!committed) co_return CallOutcome::from_error(forward(std::move(committed), "committing revert").error());
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> revert_in(revision::RepositoryRef repository, RevertRequest request) {
  auto resolving = revision::resolve_revision(request.lookup, repository, request.revision);
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    co_return CallOutcome::from_error(forward<MergeError>(std::move(resolved), "resolving revert revision").error());
  }
  auto starting = revision::start_revision_revert(repository, *resolved);
  auto started = co_await std::move(starting);
  if (!started) co_return CallOutcome::from_error(started.error());
  if (request.dry_run || started->conflicts || request.no_commit) co_return CallOutcome::success();
  co_return co_await commit_revert(std::move(repository), std::move(request.message));
}

}  // namespace

asio::awaitable<CallOutcome> revision_revert(OperationCall& call, const VeskRevisionRevertArgs& args) {
  RevertRequest request;
  request.revision = text_of(args.revision);
  request.message = text_of(args.message);
  request.no_commit = args.no_commit != 0;
  request.dry_run = call.context.args().record().dry_run != 0;
  request.lookup = call_revision_lookup(call.context);
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return revert_in(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
