#include "revision/stage/stage_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/interval.h"
#include "base/runtime/scoped_task.h"
#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/filter/filter.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/path/resolve.h"
#include "revision/layer/layer_path_match.h"
#include "revision/link/linked_state_store.h"
#include "revision/repository/remote_connect.h"
#include "revision/stage/stage_layers.h"
#include "revision/stage/stage_link_parents.h"
#include "revision/stage/stage_log.h"
#include "revision/stage/path_metadata.h"
#include "revision/stage/stage_options_text.h"
#include "revision/stage/stage_path.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/fs.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kCollectFailed = "Failed to collect dirty paths";
// Staging tasks of one call running at once.
constexpr size_t kStagingTasksInFlight = 256;

void send_progress_event(uint32_t type, const StageCounters& counters) {
  base::send_call_event_data(type, stage_counters_snapshot(counters));
}

bool dirty_child_filtered(const StageTarget& target, const RepoPath& path, const Node& record, bool force) {
  if (force || target.context->ignore_filter() == nullptr) return false;
  const bool directory = !(record.flags & (node_flags::File | node_flags::Link));
  return filter_pair_matches(*target.context->ignore_filter(), path, directory, kIgnoreFilterBit | kViewFilterBit);
}

// Whether the marks of the directory node at `path`, whose flags are `flags`, leave out what took
// its place: a directory staged only for what lies below it, or staged as a new directory, cannot
// carry the deletion that a file standing at its path calls for, and the scan gives that file no
// node of its own beside it; so the path is staged itself, as a stage that scans would find it.
// A path that cannot be looked at is staged itself too, whose look reports what fails.
asio::awaitable<bool> replaced_beyond_marks(const StageTarget& target, const RepoPath& path, NodeFlags flags) {
  const std::optional<std::filesystem::path>& root = target.context->working_tree_root();
  if (!is_dirty_staged_directory(flags) || !root) co_return false;
  const IoResult<LocalFileInfo> info = co_await local_file_info(*root, path);
  if (!info) co_return !info.error().is_not_found() && info.error().code != std::errc::not_a_directory;
  co_return info->exists && !info->is_dir;
}

// A walk up from `start` that met more parents than the state holds nodes has come round in a circle.
StageResult<bool> parent_walk_looped(NodeId start, NodeId at) {
  StateResult<bool> looped = std::unexpected(walk_limit_error(start, at));
  return forward<StageError>(std::move(looped), "Failed to resolve node for dirty staging");
}

// Whether a directory above the node whose parent is `parent` is marked deleted. The scan marks only
// the top of a subtree it finds gone (a directory a file took the place of): that mark stands for all
// the directory held, whose nodes carry no marks of their own to collect.
asio::awaitable<StageResult<bool>> inside_marked_deletion(const StageTarget& target, NodeId parent) {
  const NodeId start = parent;
  const uint64_t limit = parent_walk_limit(*target.state);
  for (uint64_t steps = 0; is_chain_node(parent); ++steps) {
    if (steps > limit) co_return parent_walk_looped(start, parent);
    auto read = co_await read_node_in_state(target.state, *target.repository, parent);
    VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed to resolve node for dirty staging"));
    if (has_all(record.flags, node_flags::DirtyDelete)) co_return true;
    parent = record.parent;
  }
  co_return false;
}

// Whether a file (or link) node of the name of the directory node `node`, whose record is `record`,
// is marked deleted from the working tree, its deletion staged or not: the file the directory took
// the place of, as the scan that found the directory marked it. That mark stands for all the
// directory holds, which no node does until a scan enters it, while the directory's own node (made
// by a stage of one of its entries) holds only what was staged: the path is staged itself then, as a
// stage that scans would find it.
asio::awaitable<StageResult<bool>> replaces_marked_file(const StageTarget& target, NodeId node, const Node& record) {
  auto listing = co_await StateNodeChildrenIterator::create(target.state, target.repository, record.parent);
  VESK_CO_TRY(siblings, forward<StageError>(std::move(listing), "Failed to get children for dirty path collection"));
  for (;;) {
    auto stepped = co_await siblings.next();
    VESK_CO_TRY(sibling, forward<StageError>(std::move(stepped), "Failed to get children for dirty path collection"));
    if (!sibling) co_return false;
    const NodeFlags flags = sibling->node.flags;
    if (sibling->id == node || sibling->node.name_hash != record.name_hash) continue;
    if ((flags & (node_flags::File | node_flags::Link)) != 0 && has_all(flags, node_flags::DirtyDelete)) co_return true;
  }
}

// Whether the directory node `node` (record `record`) or a directory above it stands in place of a
// file marked deleted (`replaces_marked_file`). The scan that found such a directory gave nothing
// below it a node or a mark, so a directory inside it holds only what stages of its entries made:
// its path is staged itself then too, as a stage that scans would find it.
asio::awaitable<StageResult<bool>> within_marked_file_replacement(const StageTarget& target, NodeId node,
                                                                  Node record) {
  const NodeId start = node;
  const uint64_t limit = parent_walk_limit(*target.state);
  for (uint64_t steps = 0; is_chain_node(node); ++steps) {
    if (steps > limit) co_return parent_walk_looped(start, node);
    auto replacing = co_await replaces_marked_file(target, node, record);
    VESK_CO_TRY(in_place_of_file, std::move(replacing));
    if (in_place_of_file) co_return true;
    node = record.parent;
    if (!is_chain_node(node)) break;
    auto read = co_await read_node_in_state(target.state, *target.repository, node);
    VESK_CO_TRY(parent, forward<StageError>(std::move(read), "Failed to resolve node for dirty staging"));
    record = parent;
  }
  co_return false;
}

// Depth-first walk below a directory node, descending only into dirty children.
asio::awaitable<StageResult<std::vector<RepoPath>>> collect_dirty_below(const StageTarget& target, NodeId start,
                                                                       RepoPath start_path, bool force) {
  std::vector<RepoPath> collected;
  std::vector<std::pair<NodeId, RepoPath>> stack{{start, start_path}};
  while (!stack.empty()) {
    auto [node, path] = std::move(stack.back());
    stack.pop_back();
    auto loaded = co_await load_node_state(target.state, *target.repository, node);
    VESK_CO_TRY(children, forward<StageError>(std::move(loaded), "Failed to get children for dirty path collection"));
    if (node == start && children.ids.empty() && !path.is_root()) {
      auto read = co_await read_node_in_state(target.state, *target.repository, node);
      VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed to resolve node for dirty staging"));
      if ((record.flags & 0x4B) == 0x48 && !dirty_child_filtered(target, path, record, force)) collected.push_back(path);
      continue;
    }
    for (NodeId id : children.ids) {
      auto read = co_await read_node_in_state(target.state, *target.repository, id);
      VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed to resolve node for dirty staging"));
      if (!(record.flags & node_flags::Dirty)) continue;
      auto named = co_await node_name_clone(target.state, *target.repository, id);
      VESK_CO_TRY(name, forward<StageError>(std::move(named), "Failed to resolve node name"));
      RepoPath child = child_path(path, name);
      if (dirty_child_filtered(target, child, record, force)) continue;
      if (record.flags & node_flags::File) {
        collected.push_back(std::move(child));
        continue;
      }
      if (record.flags & node_flags::Link) continue;
      const bool replaced = co_await replaced_beyond_marks(target, child, record.flags);
      if (replaced) {
        collected.push_back(std::move(child));
        continue;
      }
      if (has_all(record.flags, node_flags::DirtyAdd)) collected.push_back(child);
      if (has_all(record.flags, node_flags::DirtyDelete)) {
        collected.push_back(std::move(child));
        continue;
      }
      stack.emplace_back(id, std::move(child));
    }
  }
  co_return collected;
}

asio::awaitable<StageResult<std::vector<RepoPath>>> collect_dirty(StageTarget target, RepoPath path, bool scan,
                                                                 bool force) {
  if (scan) co_return std::vector<RepoPath>{path};
  NodeId node = kRootNode;
  if (!path.is_root()) {
    const std::string text(path.text());
    auto found = co_await find_node_link(target.state, *target.repository, text);
    if (!found || !is_chain_node(found->node)) co_return std::vector<RepoPath>{path};
    if (found->repository_id != target.repository->repository_id()) {
      // The lookup crossed a link: the dirty marks below the path are those of the linked state.
      RepositoryRef linked = co_await connect_repository_remote(target.context, found->repository_id);
      StateRepositoryRef linked_states = repository_states(linked);
      auto loading = co_await deserialize_state(found->state_address, *linked_states);
      VESK_CO_TRY(linked_state,
                  forward<StageError>(std::move(loading), "Failed to deserialize linked state for dirty staging"));
      target = StageTarget{std::move(linked), std::move(linked_states), std::move(linked_state)};
    }
    node = found->node;
    auto read = co_await read_node_in_state(target.state, *target.repository, node);
    VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed to resolve node for dirty staging"));
    if (record.flags & (node_flags::File | node_flags::Link)) co_return std::vector<RepoPath>{path};
    // A directory marked deleted is staged as a whole, as one found below the path would be: the
    // deletion of its files alone would leave the directory itself in the next revision.
    if (has_all(record.flags, node_flags::DirtyDelete)) co_return std::vector<RepoPath>{path};
    // So is one inside a directory marked deleted, at any depth: that mark stands for it too.
    auto enclosing = co_await inside_marked_deletion(target, record.parent);
    VESK_CO_TRY(deleted_above, std::move(enclosing));
    if (deleted_above) co_return std::vector<RepoPath>{path};
    const bool replaced = co_await replaced_beyond_marks(target, path, record.flags);
    if (replaced) co_return std::vector<RepoPath>{path};
    auto replacing = co_await within_marked_file_replacement(target, node, record);
    VESK_CO_TRY(in_place_of_file, std::move(replacing));
    if (in_place_of_file) co_return std::vector<RepoPath>{path};
  }
  co_return co_await collect_dirty_below(target, node, std::move(path), force);
}

// What one run of the operation holds while it stages.
// One staging task around its `stage_path` coroutine, which owns copies of everything it uses.
asio::awaitable<StageResult<void>> staging_task(asio::awaitable<StageResult<NodeRef>> staging) {
  auto staged = co_await std::move(staging);
  VESK_CO_TRY_VOID(std::move(staged));
  co_return StageResult<void>{};
}

asio::awaitable<void> report_stage_progress(StageRunRef run) {
  base::Interval interval(kStageProgressPeriod);
  for (;;) {
    co_await interval.tick();
    send_progress_event(VESK_EVENT_FILE_STAGE_FIRST + 1, run->counters);
  }
}

class StageOperation {
 public:
  StageOperation(RepositoryRef repository, StageOptions options, bool force)
      : repository_(std::move(repository)), options_(options), run_(new_stage_run(force)) {
    run_->link_map = std::make_shared<LinkParentMap>();
  }

  asio::awaitable<StageResult<base::Address>> run(std::vector<std::string> inputs) {
    auto loaded = co_await load_states();
    VESK_CO_TRY_VOID(std::move(loaded));
    auto resolving = resolve_stage_layers(repository_);
    auto resolved = co_await std::move(resolving);
    VESK_CO_TRY(layers, std::move(resolved));
    layers_ = std::move(layers);
    layer_targets_ = stage_layer_targets(layers_);
    // The walks of this repository leave the layers' directories alone: their files are the layers'.
    if (!layer_targets_.empty()) {
      std::vector<RepoPath> excluded;
      for (const std::string& target : layer_targets_) {
        if (!target.empty()) excluded.push_back(repo_path_from_str(target));
      }
      run_->excluded_paths = std::move(excluded);
    }
    base::send_call_event_data(VESK_EVENT_FILE_STAGE_FIRST, VeskFileStageBeginEventData{inputs.size()});
    VESK_LOG_DEBUG(kFileStageTarget, "Stage options: {}", stage_options_debug_text(options_));
    auto collected = co_await collect_inputs(inputs);
    VESK_CO_TRY(list, std::move(collected));
    const std::vector<std::string> shared = shared_stage_directories(list);
    auto staged = co_await stage_all(list, shared);
    VESK_CO_TRY_VOID(std::move(staged));
    send_progress_event(VESK_EVENT_FILE_STAGE_FIRST + 2, run_->counters);
    const uint64_t path_total = list.size() + shared.size();
    const bool changed = run_->changed_without_staging.load(std::memory_order_relaxed);
    if (stage_counters_snapshot(run_->counters).total == 0 && !changed) co_return loaded_staged_address_;
    base::Address address = loaded_staged_address_;
    const bool links_changed = run_->link_map->any_link_parent_changed();
    if (path_total != 0 && (state_header_is_dirty(*target_.state) || links_changed)) {
      if (links_changed) {
        auto updating = update_link_parents(target_, current_, *run_->link_map, kLinkedStateStoreFailure);
        VESK_CO_TRY_VOID(co_await std::move(updating));
      }
      auto storing = store_staged();
      auto stored = co_await std::move(storing);
      VESK_CO_TRY(new_address, std::move(stored));
      address = new_address;
    }
    auto storing_layers = store_stage_layers(repository_, layers_, std::move(touched_layers_));
    auto layers_stored = co_await std::move(storing_layers);
    VESK_CO_TRY_VOID(std::move(layers_stored));
    co_return address;
  }

 private:
  asio::awaitable<StageResult<void>> load_states() {
    RepositoryAnchors anchors(repository_);
    StateRepositoryRef states = repository_states(repository_);
    auto loading = load_current_and_staged_states(anchors, *states);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(error_set::convert_into<StageError>(std::move(loaded.error())));
    current_address_ = revision_state_address(*loaded->current);
    current_ = loaded->current;
    StateRef staged = loaded->staged ? *loaded->staged : loaded->current;
    loaded_staged_address_ = revision_state_address(*staged);
    target_ = StageTarget{repository_, std::move(states), std::move(staged)};
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<std::vector<RepoPath>>> collect_inputs(const std::vector<std::string>& inputs) {
    std::vector<RepoPath> list;
    for (const std::string& input : inputs) {
      std::optional<RepoPath> path = resolve_stage_input_path(*repository_, input);
      if (!path || repository_directory_reported(*path)) continue;
      LayerPathMatch match = match_layer_path(path->text(), layer_targets_);
      if (auto* inside = std::get_if<InLayer>(&match)) {
        layer_items_.emplace_back(inside->index, std::move(inside->relative));
        touched_layers_.push_back(inside->index);
        continue;
      }
      auto collecting = collect_dirty_paths_for_staging(target_, std::move(*path), options_.scan, run_->force);
      auto collected = co_await std::move(collecting);
      VESK_CO_TRY(found, std::move(collected));
      list.insert(list.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
      if (auto* contained = std::get_if<ContainsLayers>(&match)) {
        for (size_t index : contained->indexes) {
          layer_items_.emplace_back(index, std::string());
          touched_layers_.push_back(index);
        }
      }
    }
    if (list.empty()) co_return list;
    std::optional<std::vector<RepoPath>> minimal = minimize_paths(std::move(list));
    if (!minimal) co_return std::vector<RepoPath>{empty_repo_path()};
    co_return std::move(*minimal);
  }

  StageResult<std::filesystem::path> root() const {
    auto root = working_tree_path(*repository_);
    if (!root) {
      return std::unexpected(error_set::make_traced(
          StageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
    }
    return std::move(*root);
  }

  asio::awaitable<StageResult<void>> stage_shared(const std::vector<std::string>& shared) {
    StageOptions alone = options_;
    alone.no_children = true;
    for (const std::string& text : shared) {
      VESK_CO_TRY(tree_root, root());
      auto converted = repo_path_from_relative(text);
      RepoPath path = converted ? std::move(*converted) : empty_repo_path();
      // A directory that holds the listed paths is staged once, ahead of them. One that is gone, or
      // a file now, is left to the listed paths: staged on its own it would take along the deletion
      // of everything it held, or the file in its place, which nobody asked to stage.
      std::filesystem::path on_disk = tree_root / text;
      const std::optional<struct stat> metadata = co_await query_path_metadata(std::move(on_disk));
      if (!path.is_root() && (!metadata || !S_ISDIR(metadata->st_mode))) continue;
      auto staging = stage_path(tree_root, empty_repo_path(), std::move(path), target_, alone, kRootNode, run_);
      auto staged = co_await std::move(staging);
      VESK_CO_TRY_VOID(std::move(staged));
    }
    co_return StageResult<void>{};
  }

  using StagingTasks = base::JoinSet<StageResult<void>>;

  // Keeps the first error among the finished tasks; later ones are dropped.
  static void keep_first(std::optional<error_set::Traced<StageError>>& first_error,
                         std::expected<StageResult<void>, base::JoinError> outcome) {
    if (first_error) return;
    if (!outcome) {
      first_error = internal_error_from_join_failure<StageError>(join_failure_of(outcome.error()), "Failed to join task");
    } else if (!*outcome) {
      first_error = std::move(*outcome).error();
    }
  }

  static void take_finished(StagingTasks& tasks, std::optional<error_set::Traced<StageError>>& first_error) {
    while (auto outcome = tasks.try_join_next()) keep_first(first_error, std::move(*outcome));
  }

  // Every staging task starts here: `stage_path` holds copies of all it stages with, so that no task
  // reads this operation, whose frame may end before an aborted task does.
  asio::awaitable<StageResult<NodeRef>> path_staging(const std::filesystem::path& tree_root, const RepoPath& path) {
    return stage_path(tree_root, empty_repo_path(), path, target_, options_, kRootNode, run_);
  }

  asio::awaitable<StageResult<void>> stage_all(const std::vector<RepoPath>& list, const std::vector<std::string>& shared) {
    auto shared_staged = co_await stage_shared(shared);
    VESK_CO_TRY_VOID(std::move(shared_staged));
    VESK_CO_TRY(tree_root, root());
    StagingTasks tasks;
    std::optional<error_set::Traced<StageError>> first_error;
    base::ScopedTask reporter(report_stage_progress(run_));
    // An error stops the fan-out: the entries not started yet are dropped. At most a bounded number of
    // tasks run at once, so that an early failure is seen before the rest of the list has started.
    for (const RepoPath& path : list) {
      if (first_error) break;
      if (tasks.size() >= kStagingTasksInFlight) {
        auto finished = co_await tasks.join_next();
        if (finished) keep_first(first_error, std::move(*finished));
        if (first_error) break;
      }
      tasks.spawn(staging_task(path_staging(tree_root, path)));
      take_finished(tasks, first_error);
    }
    // A layer item that cannot be started ends the list; its error replaces a kept one.
    for (auto& [index, relative] : layer_items_) {
      if (first_error) break;
      auto preparing = prepare_layer_stage_item(*repository_, layers_.at(index), std::move(relative));
      auto prepared = co_await std::move(preparing);
      if (!prepared) {
        first_error = std::move(prepared.error());
        break;
      }
      LayerStageItem item = std::move(*prepared);
      tasks.spawn(staging_task(stage_path(std::move(item.root), std::move(item.base_path), std::move(item.relative),
                                          std::move(item.target), options_, item.start_node, run_)));
      take_finished(tasks, first_error);
    }
    for (;;) {
      auto outcome = co_await tasks.join_next();
      if (!outcome) break;
      keep_first(first_error, std::move(*outcome));
    }
    co_await reporter.stop();
    if (first_error) co_return std::unexpected(std::move(*first_error));
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<base::Address>> store_staged() {
    StateRef staged = target_.state;
    set_state_revision_number(*staged, 0);
    set_state_parent(*staged, current_address_);
    if (loaded_staged_address_ == current_address_) {
      set_state_merge_parent(*staged, base::Address{});
      set_state_metadata_address(*staged, base::Address{});
    }
    auto storing = store_revision_state(staged, target_.repository);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY(address, forward<StageError>(std::move(stored), "Failed to serialize staged revision state"));
    if (address != current_address_) {
      auto anchoring = store_staged_anchor(repository_, address);
      auto anchored = co_await std::move(anchoring);
      VESK_CO_TRY_VOID(forward<StageError>(std::move(anchored), "Failed to serialize staged anchor"));
    }
    send_stage_stored_event(repository_->repository_id(), address);
    co_return address;
  }

  RepositoryRef repository_;
  StageOptions options_;
  StageRunRef run_;
  StageTarget target_;
  StateRef current_;
  base::Address current_address_{};
  base::Address loaded_staged_address_{};
  std::vector<ResolvedLayer> layers_;
  std::vector<std::string> layer_targets_;
  std::vector<std::pair<size_t, std::string>> layer_items_;  // (layer, path below its target)
  std::vector<size_t> touched_layers_;
};

}  // namespace

std::optional<RepoPath> resolve_stage_input_path(const RepositoryContext& context, std::string_view input) {
  auto root = working_tree_path(context);
  if (!root) return std::nullopt;
  auto path = repo_path_from_fs_path(root->string(), input);
  if (path) return std::move(*path);
  send_invalid_path_event(input);
  VESK_LOG_DEBUG(kFileStageTarget, "Ignoring invalid path: {}", input);
  return std::nullopt;
}

VeskFileStageProgressEventData stage_counters_snapshot(const StageCounters& counters) {
  const std::array<uint64_t, 16> words = counters.snapshot();
  VeskFileStageProgressEventData data{words[0], words[1], words[2], words[3], words[5], words[6], words[7], words[8], 0};
  data.total = words[0] + words[1] + words[2] + words[3] + words[5] + words[6] + words[7] + words[8];
  return data;
}

asio::awaitable<StageResult<std::vector<RepoPath>>> collect_dirty_paths_for_staging(StageTarget target, RepoPath path,
                                                                                   bool scan, bool force) {
  auto collecting = collect_dirty(std::move(target), std::move(path), scan, force);
  auto collected = co_await std::move(collecting);
  co_return forward<StageError>(std::move(collected), kCollectFailed);
}

asio::awaitable<StageResult<base::Address>> stage_paths(RepositoryRef repository, std::vector<std::string> paths,
                                                        StageOptions options, bool force) {
  StageOperation operation(std::move(repository), options, force);
  co_return co_await operation.run(std::move(paths));
}

std::vector<std::string> shared_stage_directories(const std::vector<RepoPath>& paths) {
  std::map<std::string, uint32_t> counts;
  for (const RepoPath& path : paths) {
    std::string_view text = path.text();
    for (size_t cut = text.rfind('/'); cut != std::string_view::npos && cut > 0; cut = text.rfind('/')) {
      text = text.substr(0, cut);
      ++counts[std::string(text)];
    }
  }
  std::vector<std::string> shared;
  for (const auto& [directory, count] : counts) {
    if (count >= 2) shared.push_back(directory);
  }
  return shared;
}

}  // namespace vesk::revision
