#include "revision/clone/clone_tree.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/filter/filter_event.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/path/node_name_join.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_load.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::CloneError;

constexpr std::string_view kCloneTreeTarget = "vesk_revision::repository::clone";
constexpr std::string_view kNodeBlock = "Failed to deserialize revision state node block";
constexpr std::string_view kNodeName = "Failed to deserialize node name";

bool is_directory(const Node& node) { return (node.flags & (node_flags::File | node_flags::Link)) == 0; }

// A dry run only names the directory it would make.
asio::awaitable<CloneResult<void>> make_directory(const RepositoryContext& repository, const RepoPath& path,
                                                  const CloneFileSettings& settings) {
  VESK_LOG_INFO(kCloneTreeTarget, "{}", join_repo_path(repository.filesystem()->root(), path).native());
  if (settings.dry_run) co_return CloneResult<void>{};
  auto made = co_await create_dir_all(*repository.filesystem(), path);
  co_return forward_with<CloneError>(std::move(made), [&] {
    return fmt::format("Failed to create directory {}", join_repo_path(repository.filesystem()->root(), path).native());
  });
}

// A link's own directory, one level below its existing parent. One that is there already is
// refused: the linked tree would be written over whatever it holds.
asio::awaitable<CloneResult<void>> make_link_directory(const RepositoryContext& repository, const RepoPath& path,
                                                       const CloneFileSettings& settings) {
  if (settings.dry_run) co_return CloneResult<void>{};
  auto made = co_await create_dir(*repository.filesystem(), path);
  co_return forward_with<CloneError>(std::move(made), [&] {
    return fmt::format("Failed to create directory {}", join_repo_path(repository.filesystem()->root(), path).native());
  });
}

// Gives a directory task's slot back whatever the step's outcome.
struct DirectoryTaskSlot {
  ClonePassRef pass;
  ~DirectoryTaskSlot() { pass->directory_tasks.fetch_sub(1, std::memory_order_relaxed); }
};

// The directory step: the child directory made (an existing one is used), then walked.
asio::awaitable<CloneResult<void>> materialize_clone_directory(CloneTreeRequest request) {
  const DirectoryTaskSlot slot{request.pass};
  VESK_CO_TRY_VOID(co_await make_directory(*request.repository, request.target, request.settings));
  co_return co_await clone_linked_repository_tree(std::move(request));
}

// The path of the link's mounted directory in the linked state, which the linked view rules see.
asio::awaitable<CloneResult<RepoPath>> mounted_path(const ResolvedCloneLink& resolved, NodeId mounted) {
  auto naming = co_await node_path_in_state(resolved.state, *repository_states(resolved.repository), mounted);
  VESK_CO_TRY(text, forward<CloneError>(std::move(naming), "Failed to resolve link path"));
  if (text.empty()) co_return empty_repo_path();
  co_return forward<CloneError>(repo_path_from_relative(text), "Failed to resolve link path");
}

// The link task: the linked repository's pinned state written into the link's directory, seen
// through the linked repository's own view.
asio::awaitable<CloneResult<void>> clone_link_node(CloneTreeRequest parent, Node link, RepoPath target) {
  VESK_CO_TRY(resolved, co_await resolve_clone_link(parent.repository, link, target));
  if (!resolved) co_return CloneResult<void>{};
  VESK_CO_TRY(state_path, co_await mounted_path(*resolved, link.child));
  const RepositoryRef linked = std::move(resolved->repository);
  VESK_LOG_INFO(kCloneTreeTarget, "Clone link {} in {}", base::id16_to_hex_string(link.address.id),
                join_repo_path(linked->filesystem()->root(), target).native());
  VESK_CO_TRY_VOID(co_await make_link_directory(*linked, target, parent.settings));
  CloneTreeRequest request{linked, std::move(resolved->state), link.child, std::move(state_path), std::move(target),
                           parent.pass, parent.settings};
  co_return co_await clone_linked_repository_tree(std::move(request));
}

using CloneTraced = error_set::Traced<CloneError>;
using CloneTasks = base::JoinSet<CloneResult<void>>;

// Keeps the first failure; later ones are dropped.
void keep_first_failure(std::optional<CloneTraced>& failure, CloneTraced error) {
  if (!failure) failure = std::move(error);
}

void keep_first_failure(std::optional<CloneTraced>& failure, CloneTasks::Outcome outcome) {
  if (!outcome) {
    keep_first_failure(failure, clone_task_failed(outcome.error()));
  } else if (!*outcome) {
    keep_first_failure(failure, std::move(*outcome).error());
  }
}

// Notes the tasks that have ended already, without waiting for one.
void reap_finished(CloneTasks& tasks, std::optional<CloneTraced>& failure) {
  while (std::optional<CloneTasks::Outcome> done = tasks.try_join_next()) keep_first_failure(failure, std::move(*done));
}

// Starts the step of one child of the walked directory: a file task once a permit of the pass is
// free, a link task, or a directory step (a task of its own while the pass has room for one, else
// walked here). Nothing is started for a child the view excludes.
asio::awaitable<CloneResult<void>> start_child(const CloneTreeRequest& request, const NodeChildren& children,
                                               NodeId child, CloneTasks& tasks) {
  auto read = co_await read_node_in_state(children.state, *children.repository, child);
  VESK_CO_TRY(node, forward<CloneError>(std::move(read), kNodeBlock));
  auto named = co_await node_name_clone(children.state, *children.repository, child);
  VESK_CO_TRY(name, forward<CloneError>(std::move(named), kNodeName));
  VESK_CO_TRY(state_path, forward<CloneError>(checked_child_path(request.state_path, name, child), kNodeName));
  VESK_CO_TRY(target, forward<CloneError>(checked_child_path(request.target, name, child), kNodeName));
  // A tree mounted at the root (a layer there) must not write into the repository's own directory.
  if (repository_directory_reported(target)) co_return CloneResult<void>{};
  if (excluded_by_view(*request.repository, state_path, is_directory(node))) co_return CloneResult<void>{};

  if ((node.flags & node_flags::File) != 0) {
    request.pass->files_found.fetch_add(1, std::memory_order_relaxed);
    request.pass->bytes_found.fetch_add(node.size, std::memory_order_relaxed);
    base::SemaphorePermit permit = co_await request.pass->file_inflight.acquire();
    tasks.spawn(materialize_clone_file(request.repository, std::move(target), node, request.pass, request.settings,
                                       std::move(permit)));
    co_return CloneResult<void>{};
  }
  if ((node.flags & node_flags::Link) != 0) {
    tasks.spawn(clone_link_node(request, node, std::move(target)));
    co_return CloneResult<void>{};
  }
  CloneTreeRequest below{request.repository, children.state, child, std::move(state_path), std::move(target),
                         request.pass, request.settings};
  const uint64_t running = request.pass->directory_tasks.fetch_add(1, std::memory_order_relaxed);
  if (running <= kMaxDirectoryTasks) {
    tasks.spawn(materialize_clone_directory(std::move(below)));
    co_return CloneResult<void>{};
  }
  co_return co_await materialize_clone_directory(std::move(below));
}

}  // namespace

bool excluded_by_view(const RepositoryContext& repository, const RepoPath& path, bool directory) {
  const FilterPairRef& filter = repository.ignore_filter();
  return filter != nullptr && filter_pair_matches_reported(*filter, path, directory, kViewFilterBit);
}

asio::awaitable<CloneResult<std::optional<ResolvedCloneLink>>> resolve_clone_link(RepositoryRef source, Node link,
                                                                                 RepoPath path) {
  const base::Id16 linked_id = link.address.id;
  VESK_LOG_DEBUG(kCloneTreeTarget, "Resolve link {} node {}", base::id16_to_hex_string(linked_id), link.child);
  RepositoryRef linked = co_await connect_repository_remote(std::move(source), linked_id);
  auto connection = co_await get_remote_connection(*linked);
  if (!connection) {
    VESK_LOG_WARN(kCloneTreeTarget, "No connection to the repository {} linked at {}, the link is left out",
                  base::id16_to_hex_string(linked_id), path.text());
    co_return std::optional<ResolvedCloneLink>{};
  }
  const RemoteConnectionRef& connected = *connection;
  auto settings = current_call_settings();
  std::string call_id = settings ? std::move(settings->call_id) : std::string();
  auto session = co_await connected->start_session(std::move(call_id), linked_id);
  if (!session) {
    VESK_LOG_DEBUG(kCloneTreeTarget, "Failed connecting to link remote storage, assume no access rights");
    co_return std::optional<ResolvedCloneLink>{};
  }
  StateRepositoryRef states = repository_states(linked);
  auto loaded = co_await deserialize_state(link.address.address, *states);
  VESK_CO_TRY(state, forward<CloneError>(std::move(loaded), "Failed to load revision state"));
  co_return std::optional<ResolvedCloneLink>(ResolvedCloneLink{std::move(linked), std::move(state)});
}

error_set::Traced<CloneError> clone_task_failed(const base::JoinError& error) {
  return internal_error_from_join_failure<CloneError>(join_failure_of(error), "Recursion task failed");
}

asio::awaitable<CloneResult<void>> clone_linked_repository_tree(CloneTreeRequest request) {
  StateRepositoryRef states = repository_states(request.repository);
  auto listed = co_await load_node_state(request.state, *states, request.directory);
  VESK_CO_TRY(children, forward<CloneError>(std::move(listed), kNodeBlock));

  // The first failure stops the walk of further children; the tasks already started are still
  // awaited, so that none of them writes on after the walk has returned.
  CloneTasks tasks;
  std::optional<CloneTraced> failure;
  for (const NodeId child : children.ids) {
    auto starting = co_await start_child(request, children, child, tasks);
    if (!starting) keep_first_failure(failure, std::move(starting.error()));
    reap_finished(tasks, failure);
    if (failure) break;
  }
  while (std::optional<CloneTasks::Outcome> done = co_await tasks.join_next()) {
    keep_first_failure(failure, std::move(*done));
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return CloneResult<void>{};
}

}  // namespace vesk::revision
