#include "revision/realize/merge_result.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "error_set/messages/context.h"
#include "revision/realize/realize_pipeline.h"
#include "revision/realize/write_node_file.h"
#include "revision/realize/realize_staging.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

constexpr std::string_view kTarget = "vesk_revision::fs::realize";
constexpr size_t kMaxConflictTasks = 1000;
constexpr uint16_t kViewFilterOnly = 2;

using ConflictTasks = base::JoinSet<RealizeResult<void>>;

void add_ancestors(std::set<std::string>& directories, const RepoPath& path) {
  std::string_view parent = parent_text_of_path(path).value_or(std::string_view());
  while (!parent.empty()) {
    directories.emplace(parent);
    const size_t slash = parent.rfind('/');
    parent = slash == std::string_view::npos ? std::string_view() : parent.substr(0, slash);
  }
}

// The directories above every conflict path, each once, a directory before the ones below it.
std::vector<RepoPath> conflict_parent_directories(const std::vector<NodeChangePair>& conflicts) {
  std::set<std::string> directories;
  for (const auto& [source, target] : conflicts) {
    add_ancestors(directories, target.path);
    if (!(source.path == target.path)) add_ancestors(directories, source.path);
  }
  std::vector<RepoPath> paths;
  for (const std::string& directory : directories) paths.push_back(repo_path_from_str(directory));
  std::stable_sort(paths.begin(), paths.end(), repo_path_less);
  return paths;
}

asio::awaitable<RealizeResult<void>> stage_conflict_parents(const MergeConflictInputs& inputs,
                                                            const std::vector<NodeChangePair>& conflicts) {
  Node directory;
  directory.flags = node_flags::StagedMerge;
  for (const RepoPath& path : conflict_parent_directories(conflicts)) {
    VESK_CO_TRY_VOID(co_await stage_realized_node(inputs.repository, inputs.staged, path, directory, kViewFilterOnly));
  }
  co_return RealizeResult<void>{};
}

asio::awaitable<RealizeResult<void>> realize_merge_conflict_task(NodeChangePair conflict, MergeConflictInputs inputs) {
  co_return co_await realize_merge_conflict(std::move(conflict), std::move(inputs));
}

void record_outcome(std::optional<error_set::Traced<RealizeError>>& first, ConflictTasks::Outcome outcome) {
  if (first) return;
  if (!outcome) {
    first = recursion_task_failed(outcome.error());
  } else if (!*outcome) {
    first = std::move(*outcome).error();
  }
}

asio::awaitable<RealizeResult<void>> run_conflicts(const NodeChangePairList& conflicts,
                                                   const MergeConflictInputs& inputs) {
  ConflictTasks tasks;
  std::optional<error_set::Traced<RealizeError>> first;
  for (const NodeChangePair& conflict : *conflicts) {
    if (first) break;
    tasks.spawn(realize_merge_conflict_task(conflict, inputs));
    while (tasks.size() > kMaxConflictTasks) {
      std::optional<ConflictTasks::Outcome> next = co_await tasks.join_next();
      if (next) record_outcome(first, std::move(*next));
    }
  }
  while (!tasks.empty()) {
    std::optional<ConflictTasks::Outcome> next = co_await tasks.join_next();
    if (next) record_outcome(first, std::move(*next));
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return RealizeResult<void>{};
}

asio::awaitable<RealizeResult<void>> realize_conflicts(NodeChangePairList conflicts, MergeConflictInputs inputs) {
  if (inputs.staged != nullptr) {
    VESK_CO_TRY_VOID(co_await stage_conflict_parents(inputs, *conflicts));
  }
  VESK_LOG_DEBUG(kTarget, "Realize {} conflicts", conflicts->size());
  VESK_CO_TRY_VOID(co_await run_conflicts(conflicts, inputs));
  VESK_LOG_DEBUG(kTarget, "Merged paths realized");
  send_realize_progress(*inputs.progress);
  co_return RealizeResult<void>{};
}

}  // namespace

asio::awaitable<RealizeResult<void>> realize_merge_result(NodeChangePairList conflicts, MergeConflictInputs inputs) {
  inputs.provider = inputs.repository->filesystem();
  base::JoinHandle<void> reporter = spawn_realize_progress_reporter(inputs.progress);
  auto realized = co_await realize_conflicts(std::move(conflicts), std::move(inputs));
  reporter.abort();
  co_return realized;
}

asio::awaitable<RealizeResult<void>> realize_file_node(RepositoryRef repository, RepoPath path, Node node) {
  auto written = co_await provider_write_node_file(std::move(repository), std::move(path), new_realize_progress(), node);
  if (!written) co_return std::unexpected(std::move(written).error());
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
