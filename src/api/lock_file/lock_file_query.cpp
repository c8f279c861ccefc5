// The lock query: the caller's branch, owner and path turned into the lock service's filter, one
// request, and the locks found sent sorted by path.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/frame/record_text.h"
#include "api/lock_file/lock_file_bodies.h"
#include "api/lock_file/lock_file_call.h"
#include "api/lock_file/lock_file_events.h"
#include "base/log/log.h"
#include "revision/branch/branch_resolution.h"
#include "revision/lock/lock_paths.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"

namespace vesk::api {
namespace {

using error_set::LockQueryError;
template <class T>
using QueryResult = Result<T, LockQueryError>;

constexpr std::string_view kQueryLogTarget = "vesk_revision::lock::file::query";

struct QueryArguments {
  std::string branch;
  std::string owner;
  std::string path;
};

// The service's filter; a path the repository's filters exclude gives none at all (and event 102).
struct QueryFilter {
  std::optional<base::Id16> branch;
  std::optional<std::string> owner;
  std::optional<std::string> path;
};

asio::awaitable<QueryResult<std::optional<base::Id16>>> branch_value(revision::RepositoryRef repository,
                                                                     std::string branch) {
  if (branch.empty()) co_return std::optional<base::Id16>();
  auto resolving = revision::resolve_branch(std::move(repository), std::move(branch));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(internal_with_message<LockQueryError>(std::move(resolved.error()), "Invalid branch"));
  co_return std::optional<base::Id16>(resolved->id);
}

asio::awaitable<QueryResult<std::optional<std::string>>> owner_value(const revision::RemoteConnectionRef& connection,
                                                                     base::Id16 repository_id, std::string owner) {
  if (owner.empty()) co_return std::optional<std::string>();
  auto asking = connection->user_id(std::move(owner), repository_id);
  auto answered = co_await std::move(asking);
  if (!answered) {
    co_return std::unexpected(
        internal_with_message<LockQueryError>(std::move(answered.error()), "Failed to resolve user id from user name"));
  }
  co_return std::optional<std::string>(std::move(*answered));
}

// The repository path of `path`; none when the filters exclude it and `force` is off.
QueryResult<std::optional<std::string>> path_value(const revision::RepositoryContext& repository,
                                                   const std::string& path, bool force) {
  VESK_TRY(root, revision::lock_working_root<LockQueryError>(repository));
  VESK_TRY(repo_path, forward_with<LockQueryError>(revision::repo_path_from_fs_path(root, path),
                                                   [&] { return "Invalid path: " + path; }));
  if (!force && revision::lock_path_filtered(repository, repo_path)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(repo_path.text()));
}

asio::awaitable<QueryResult<void>> query_locks(revision::RepositoryRef repository, QueryArguments arguments,
                                               revision::LockCallFlags flags) {
  auto connecting = revision::get_remote_connection(*repository);
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(connection,
              forward<LockQueryError>(std::move(connected), "Unable to check lock status while offline"));
  const base::Id16 repository_id = repository->repository_id();
  QueryFilter filter;
  auto settling = branch_value(repository, std::move(arguments.branch));
  VESK_CO_TRY(branch, co_await std::move(settling));
  filter.branch = branch;
  auto resolving = owner_value(connection, repository_id, std::move(arguments.owner));
  VESK_CO_TRY(owner, co_await std::move(resolving));
  filter.owner = std::move(owner);
  if (!arguments.path.empty()) {
    VESK_CO_TRY(path, path_value(*repository, arguments.path, flags.force));
    if (!path) co_return QueryResult<void>{};
    filter.path = std::move(path);
  }

  auto getting = connection->lock_client(repository_id);
  auto client = co_await std::move(getting);
  if (!client) {
    co_return std::unexpected(error_set::forward_failure<LockQueryError>(
        std::move(client.error()), "Failed to connect to remote " + connection->target().remote_url,
        std::source_location::current()));
  }
  auto querying = (*client)->query(filter.branch, std::move(filter.owner), std::move(filter.path));
  auto queried = co_await std::move(querying);
  VESK_CO_TRY(records, forward<LockQueryError>(std::move(queried), "Failed to query lock status"));
  sort_by_path(records);
  send_lock_list_begin(VESK_EVENT_LOCK_FILE_QUERY_BEGIN, records.size());
  VESK_LOG_DEBUG(kQueryLogTarget, "Received {} path(s)", records.size());
  for (const revision::LockRecord& record : records) send_lock_query_entry(record);
  co_return QueryResult<void>{};
}

asio::awaitable<CallOutcome> query_on(revision::RepositoryRef repository, QueryArguments arguments,
                                      revision::LockCallFlags flags) {
  auto querying = query_locks(std::move(repository), std::move(arguments), flags);
  co_return CallOutcome::from_result(co_await std::move(querying));
}

}  // namespace

asio::awaitable<CallOutcome> lock_file_query(OperationCall& call, const VeskLockFileQueryArgs& args) {
  RepositoryOperation operation = [arguments = QueryArguments{text_of(args.branch), text_of(args.owner), text_of(args.path)},
                             flags = call_lock_flags(call)](revision::RepositoryRef repository) {
    return query_on(std::move(repository), arguments, flags);
  };
  auto running = run_lock_operation(call, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
