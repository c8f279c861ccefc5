#include "revision/status/status_changes.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/node/node_flags.h"
#include "revision/scan/working_file.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/status/replacing_entries.h"
#include "revision/status/staged_entry_match.h"
#include "revision/util/case_variation.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

using error_set::RepositoryStatusError;
using StatusError = error_set::Traced<RepositoryStatusError>;

// Staged changes are shown whatever the filters say: they go into the next commit all the same. The
// working tree is scanned through both filters.
constexpr uint16_t kStatusDiffFilters = 0;
constexpr uint16_t kStatusScanFilters = kIgnoreFilterBit | kViewFilterBit;

StatusError status_error(std::string_view message) {
  return error_set::internal_from_text<RepositoryStatusError>(message);
}

StatusResult<std::filesystem::path> status_working_root(const RepositoryContext& context) {
  auto root = working_tree_path(context);
  if (!root) return std::unexpected(error_set::convert_into<RepositoryStatusError>(std::move(root.error())));
  return std::move(*root);
}

bool has_bits(uint16_t flags, uint16_t bits) { return (flags & bits) == bits; }

bool names_node(NodeId id) { return is_chain_node(id); }

uint32_t change_kind(const NodeChange& change) {
  const bool use_target = change.action == NodeChangeAction::Add || change.action == NodeChangeAction::Move ||
                          names_node(change.to.node);
  const NodeFlags flags = use_target ? change.to.flags : change.from.flags;
  if (flags & node_flags::File) return VESK_STATUS_KIND_FILE;
  if (flags & node_flags::Link) return VESK_STATUS_KIND_LINK;
  return VESK_STATUS_KIND_DIRECTORY;
}

// The node a deletion removes: its from side when it names one, else its to side.
NodeFlags deleted_node_flags(const NodeChange& change) {
  return names_node(change.from.node) ? change.from.flags : change.to.flags;
}

// The nodes below a directory whose deletion is staged or marked dirty come from the revision with
// no marks of their own: they go with the directory, so each is reported with its marks, as git
// names the files of a deleted directory.
void mark_contents_of_deleted_directories(std::vector<NodeChange>& changes) {
  constexpr uint16_t kMarks = change_flags::kStaged | change_flags::kDirty;
  std::unordered_map<std::string_view, uint16_t> deleted;
  for (const NodeChange& change : changes) {
    if (change.action != NodeChangeAction::Delete || (change.flags & kMarks) == 0) continue;
    if (deleted_node_flags(change) & (node_flags::File | node_flags::Link)) continue;
    deleted.emplace(change.path.text(), uint16_t(change.flags & kMarks));
  }
  if (deleted.empty()) return;
  for (NodeChange& change : changes) {
    if (change.action != NodeChangeAction::Delete || (change.flags & kMarks) != 0) continue;
    std::string_view ancestor = change.path.text();
    for (size_t slash = ancestor.rfind('/'); slash != std::string_view::npos; slash = ancestor.rfind('/')) {
      ancestor = ancestor.substr(0, slash);
      const auto found = deleted.find(ancestor);
      if (found == deleted.end()) continue;
      change.flags |= found->second;
      break;
    }
  }
}

// A file renamed in letter case only keeps its old name in the state, marked as moved: a report
// from the marks takes the new spelling from the working tree, as the scan that marked it reported it.
bool is_unstaged_case_rename(const NodeChange& change) {
  return change.action == NodeChangeAction::Keep && has_bits(change.flags, change_flags::kDirty) &&
         !has_bits(change.flags, change_flags::kStaged) && has_all(change.to.flags, node_flags::DirtyMove);
}

asio::awaitable<StatusResult<void>> spell_case_renames(const RepositoryContext& context,
                                                       std::vector<NodeChange>& changes) {
  for (NodeChange& change : changes) {
    if (!is_unstaged_case_rename(change)) continue;
    VESK_CO_TRY(root, status_working_root(context));
    const IoResult<std::string> spelled = co_await find_path_case_variation(root, change.path);
    if (!spelled || *spelled == change.path.text()) continue;
    change.from_path = change.path;
    change.path = repo_path_from_str(*spelled);
    change.action = NodeChangeAction::Move;
  }
  co_return StatusResult<void>{};
}

// The texts an event points at, kept alive until the host has seen it.
struct ChangeTexts {
  std::string path;
  std::optional<std::string> from_path;
};

// One task per path (and overlapping layer), all joined: the first error is the phase's, the others
// are dropped once every task has ended.
asio::awaitable<StatusResult<void>> join_reporters(base::JoinSet<StatusResult<void>>& tasks) {
  std::optional<StatusError> first;
  while (auto outcome = co_await tasks.join_next()) {
    if (first) continue;
    if (!*outcome) {
      first = status_error("Recursion task failed");
    } else if (!**outcome) {
      first = std::move(**outcome).error();
    }
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return StatusResult<void>{};
}

// Whether the file behind a dirty Keep change still holds its staged content; true means the mark is
// stale and has been cleared.
asio::awaitable<StatusResult<bool>> clear_if_unchanged(const RepositoryRef& context, const StateRef& staged,
                                                       const NodeChange& change) {
  if (change.action != NodeChangeAction::Keep || !names_node(change.to.node)) co_return false;
  const StateRepositoryRef repository = repository_states(context);
  auto read = co_await read_node_in_state(staged, *repository, change.to.node);
  VESK_CO_TRY(node, with_status_context(std::move(read), "loading dirty node for verification"));
  VESK_CO_TRY(root, status_working_root(*context));
  auto info_read = co_await local_file_info(root, change.path);
  if (!info_read || !info_read->exists || !info_read->is_file) co_return false;
  if (info_read->executable != ((node.mode & 1) != 0)) co_return false;
  auto checked = co_await store_working_file(context, node, change.path, info_read->stamp, false);
  VESK_CO_TRY(check, with_status_context(std::move(checked), "comparing dirty file against filesystem"));
  if (check.modified) co_return false;
  auto cleared = co_await clear_node_dirty_flags(staged, *repository, change.to.node);
  VESK_CO_TRY_VOID(with_status_context(std::move(cleared), "clearing stale dirty flag"));
  co_return true;
}

// The metadata of every changed path but the deleted ones (none for those), read in one blocking
// job for all the changes of a scan.
using ChangeInfos = std::vector<std::optional<IoResult<LocalFileInfo>>>;

asio::awaitable<StatusResult<ChangeInfos>> changed_file_infos(const RepositoryContext& context,
                                                             const std::vector<NodeChange>& changes) {
  auto present = [](const NodeChange& change) { return change.action != NodeChangeAction::Delete; };
  if (std::none_of(changes.begin(), changes.end(), present)) co_return ChangeInfos(changes.size());
  VESK_CO_TRY(root, status_working_root(context));
  auto read_all = [&root, &changes, &present] {
    ChangeInfos infos;
    infos.reserve(changes.size());
    for (const NodeChange& change : changes) {
      if (!present(change)) {
        infos.emplace_back(std::nullopt);
        continue;
      }
      infos.emplace_back(local_file_info_at(join_to_fs_path(change.path, root)));
    }
    return infos;
  };
  co_return co_await base::run_blocking(std::move(read_all));
}

// The size a scan change is reported with: the file's length on disk, 0 when it is gone.
StatusResult<uint64_t> size_on_disk(const NodeChange& change, const std::optional<IoResult<LocalFileInfo>>& info) {
  if (!info) return 0;
  if (!*info) {
    if (info->error().is_not_found()) return 0;
    return std::unexpected(error_set::trace_error_with_message<RepositoryStatusError>(
        error_set::new_string_error(info->error().text()),
        fmt::format("accessing metadata for file {}", change.path.text())));
  }
  return (*info)->exists ? (*info)->size : 0;
}

}  // namespace

bool marked_dirty(const NodeChange& change) { return has_bits(change.flags, change_flags::kDirty); }

void send_status_change(const NodeChange& change, uint64_t size, bool dirty) {
  auto texts = std::make_shared<ChangeTexts>();
  texts->path = std::string(change.path.text());
  if (change.from_path) texts->from_path = std::string(change.from_path->text());

  const uint16_t flags = change.flags;
  VeskRepositoryStatusChangeEventData data{};
  data.path = VeskCString{texts->path.c_str(), texts->path.size()};
  data.size = size;
  data.action = static_cast<uint32_t>(change.action);
  data.kind = change_kind(change);
  data.staged = has_bits(flags, change_flags::kStaged);
  data.merge = has_bits(flags, change_flags::kMerge);
  data.conflict = has_bits(flags, change_flags::kConflict);
  data.unresolved = has_bits(flags, change_flags::kConflict) && !has_bits(flags, change_flags::kConflictResolved);
  data.automerged = has_bits(flags, change_flags::kConflictAutomerged);
  data.mine = has_bits(flags, change_flags::kConflictMine);
  data.theirs = has_bits(flags, change_flags::kConflictTheirs);
  data.dirty = dirty;
  if (texts->from_path) data.from_path = VeskCString{texts->from_path->c_str(), texts->from_path->size()};
  base::send_call_event_data(VESK_EVENT_REPOSITORY_STATUS_CHANGES, data, std::move(texts));
}

asio::awaitable<StatusResult<void>> report_staged_changes(RepositoryRef context, StateRef current, StateRef staged,
                                                          StatusPath path, std::shared_ptr<StatusSummary> summary,
                                                          StagedReportOptions options) {
  auto diffed = co_await collect_state_diff(context, current, context, staged, std::move(path), kStatusDiffFilters);
  VESK_CO_TRY(changes, with_status_context(std::move(diffed), "computing diff against staged state"));
  VESK_LOG_DEBUG(kStatusTarget, "Found {} changes in staged revision", changes.size());
  const StateRepositoryRef repository = repository_states(context);
  mark_contents_of_deleted_directories(changes);
  std::erase_if(changes, [&options](const NodeChange& change) {
    const bool is_staged = change.flags & change_flags::kStaged;
    const bool is_dirty = change.flags & change_flags::kDirty;
    return (!is_staged && !is_dirty) || (is_dirty && !is_staged && options.scan);
  });
  auto spelling = co_await spell_case_renames(*context, changes);
  VESK_CO_TRY_VOID(std::move(spelling));
  auto read_entries = co_await staged_entries_on_disk(*context, changes);
  VESK_CO_TRY(on_disk, std::move(read_entries));
  for (size_t i = 0; i < changes.size(); ++i) {
    const NodeChange& change = changes[i];
    const bool is_staged = change.flags & change_flags::kStaged;
    bool dirty = marked_dirty(change);
    if (options.check_dirty && dirty) {
      auto checked = co_await clear_if_unchanged(context, staged, change);
      VESK_CO_TRY(unchanged, std::move(checked));
      if (unchanged && !is_staged) continue;
      dirty = !unchanged;
    }
    Node node;
    if (change.action != NodeChangeAction::Delete) {
      auto read = co_await read_node_in_state(staged, *repository, change.to.node);
      VESK_CO_TRY(record, with_status_context(std::move(read), "accessing node path"));
      node = record;
    }
    // A staged change is dirty when the working tree no longer holds it, whatever the marks say:
    // staging marks the node dirty against the revision it derives from.
    if (is_staged && on_disk) dirty = differs_from_staged(change, node, (*on_disk)[i]);
    if (dirty) summary->count(change.action);
    send_status_change(change, node.size, dirty);
  }
  if (options.scan) co_return StatusResult<void>{};
  // Without a scan the scan phase does not report what stands where a marked deletion was, or in
  // place of a staged entry of the other kind.
  auto replacing = co_await entries_replacing_deleted_nodes(*context, changes, on_disk);
  VESK_CO_TRY(replacements, std::move(replacing));
  for (const ReplacingEntry& entry : replacements) {
    summary->count(entry.change.action);
    send_status_change(entry.change, entry.size, true);
  }
  co_return StatusResult<void>{};
}

asio::awaitable<StatusResult<void>> report_layer_staged_changes(RepositoryRef context, StateRef current,
                                                                StateRef staged, RepoPath layer_path,
                                                                std::string source_path, std::string target_path) {
  StatusPath path;
  if (!layer_path.is_root()) path = std::move(layer_path);
  auto diffed = co_await collect_state_diff(context, current, context, staged, std::move(path), kStatusDiffFilters);
  VESK_CO_TRY(changes, with_status_context(std::move(diffed), "computing diff against staged state"));
  VESK_LOG_DEBUG(kStatusTarget, "Found {} changes in layer \"{}\" staged revision", changes.size(), target_path);
  for (NodeChange& change : changes) {
    replace_change_path_prefix(change, source_path, target_path);
    send_status_change(change, 0, marked_dirty(change));
  }
  co_return StatusResult<void>{};
}

asio::awaitable<StatusResult<void>> scan_status_path(RepositoryRef context, StateRef staged, StateRef current,
                                                     StatusPath path,
                                                     LinkedEntries mounts,
                                                     std::shared_ptr<StatusSummary> summary,
                                                     std::shared_ptr<StatusRevisionStep> revision) {
  if (path) {
    VESK_LOG_DEBUG(kStatusTarget, "Calculating deltas against filesystem path: {}", path->text());
  } else {
    VESK_LOG_DEBUG(kStatusTarget, "Calculating deltas against filesystem for full repository");
  }
  const auto started = std::chrono::steady_clock::now();
  auto scanned = co_await scan_filesystem_deltas(path, context, staged, context, current,
                                                 mounts, kStatusScanFilters, kTrackDirty);
  VESK_CO_TRY(result, with_status_context(std::move(scanned), "computing diff against filesystem"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  VESK_LOG_DEBUG(kStatusTarget, "Scan found {} file system changes in {:.3f}s", result.changes.size(), seconds);
  auto read_infos = co_await changed_file_infos(*context, result.changes);
  VESK_CO_TRY(infos, std::move(read_infos));
  const bool revised = co_await revision->reported();
  if (!revised) co_return StatusResult<void>{};
  for (size_t i = 0; i < result.changes.size(); ++i) {
    const NodeChange& change = result.changes[i];
    VESK_CO_TRY(size, size_on_disk(change, infos[i]));
    if (change.flags & change_flags::kStaged) {
      VESK_LOG_DEBUG(kStatusTarget, "Ignore staged file {}", change.path.text());
      continue;
    }
    summary->count(change.action);
    // What the scan finds is what the working tree changes against the staged state.
    send_status_change(change, size, true);
  }
  co_return StatusResult<void>{};
}

asio::awaitable<StatusResult<void>> run_staged_phase(const RepositoryRef& context, const StateRef& current,
                                                     const StateRef& staged, const std::vector<StatusPath>& paths,
                                                     const std::vector<LayerStatus>& layers,
                                                     const std::shared_ptr<StatusSummary>& summary,
                                                     StagedReportOptions options) {
  VESK_LOG_DEBUG(kStatusTarget, "Calculating deltas against staged revision");
  base::JoinSet<StatusResult<void>> tasks;
  for (const StatusPath& path : paths) {
    tasks.spawn(report_staged_changes(context, current, staged, path, summary, options));
    for (const LayerStatus& layer : layers) {
      auto layer_path = layer_paths_for(path, layer.layer);
      if (!layer_path) continue;
      tasks.spawn(report_layer_staged_changes(layer.context, layer.current, layer.staged, layer_path->source,
                                              layer.layer.source_path, layer.layer.target_path));
    }
  }
  co_return co_await join_reporters(tasks);
}

asio::awaitable<StatusResult<void>> run_scan_phase(const RepositoryRef& context, const StateRef& staged,
                                                   const StateRef& current, const std::vector<StatusPath>& paths,
                                                   const LinkedEntries& mounts,
                                                   const std::shared_ptr<StatusSummary>& summary,
                                                   const std::shared_ptr<StatusRevisionStep>& revision) {
  VESK_LOG_DEBUG(kStatusTarget, "Calculating deltas against filesystem for {} paths", paths.size());
  const StateRepositoryRef repository = repository_states(context);
  for (const StatusPath& path : paths) {
    if (path) {
      auto found = co_await find_node_link(staged, *repository, path->text());
      bool present = found && is_chain_node(found->node);
      if (!present) {
        auto root = working_tree_path(*context);
        if (root) {
          auto info = co_await local_file_info(*root, *path);
          present = info && info->exists;
        }
      }
      if (!present) {
        const bool revised = co_await revision->reported();
        if (!revised) co_return StatusResult<void>{};
        auto text = std::make_shared<std::string>(path->text());
        VeskPathEventData data{};
        data.path = VeskCString{text->c_str(), text->size()};
        base::send_call_event_data(VESK_EVENT_PATH_CHANGED, data, std::move(text));
        continue;
      }
    }
    base::JoinSet<StatusResult<void>> tasks;
    tasks.spawn(scan_status_path(context, staged, current, path, mounts, summary, revision));
    auto joined = co_await join_reporters(tasks);
    VESK_CO_TRY_VOID(std::move(joined));
  }
  co_return StatusResult<void>{};
}

void send_status_summary(const StatusSummary& summary) {
  VeskRepositoryStatusSummaryEventData data{};
  data.added = summary.added.load();
  data.deleted = summary.deleted.load();
  data.modified = summary.modified.load();
  data.moved = summary.moved.load();
  data.copied = summary.copied.load();
  VESK_LOG_DEBUG(kStatusTarget, "Status summary: {} added, {} modified, {} deleted, {} moved, {} copied", data.added,
                 data.modified, data.deleted, data.moved, data.copied);
  base::send_call_event_data(VESK_EVENT_REPOSITORY_STATUS_SUMMARY, data);
}

}  // namespace vesk::revision
