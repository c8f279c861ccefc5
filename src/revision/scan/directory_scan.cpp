#include "revision/scan/directory_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/diff/diff_filter.h"
#include "revision/diff/subtree_reports.h"
#include "revision/path/node_name_join.h"
#include "revision/filter/filter.h"
#include "revision/scan/clean_walk.h"
#include "revision/scan/missing_subtree.h"
#include "revision/scan/mtime_records.h"
#include "revision/scan/scan_add.h"
#include "revision/scan/scan_node_ref.h"
#include "revision/scan/tree_preload.h"
#include "revision/scan/vanished_additions.h"
#include "revision/scan/working_file.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_marks.h"
#include "revision/util/hashing.h"
#include "revision/util/join_failure.h"
#include "revision/util/lower_case.h"
#include "revision/util/file_stamp.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

constexpr std::string_view kDiffTarget = "vesk_revision::state::diff";
// The most entries that wait behind a file being hashed: the files among them that must be hashed
// too are hashed side by side, so that a directory of many changed files does not wait for each in
// turn.
constexpr size_t kPairedAhead = 64;
// The most bytes of files hashed ahead at once: a file and the stored content it is compared with
// may both be held in memory.
constexpr uint64_t kHashingAheadBytes = uint64_t{8} << 20;

// A child of the directory on one side: its record, id and path in that side's state.
struct ScanChild {
  Node record;
  NodeId id = kNoNode;
  RepoPath path;

  bool present() const { return is_chain_node(id); }
  bool is_file() const { return present() && (record.flags & node_flags::File); }
  bool is_link() const { return present() && (record.flags & node_flags::Link); }
  bool is_directory() const { return present() && !(record.flags & (node_flags::File | node_flags::Link)); }
};

bool is_repository_dir_name(std::string_view name) { return name == ".vesk" || name == ".zub"; }

uint32_t file_type(const FileStatus& entry) { return entry.metadata.st_mode & S_IFMT; }
bool is_regular_entry(const FileStatus& entry) { return file_type(entry) == S_IFREG; }
bool is_directory_entry(const FileStatus& entry) { return file_type(entry) == S_IFDIR; }

// Whether side 2's child `id2` of an entry's name is the node that side 1's child `id1` (whose
// record is `record1`) derives from. A side-1 addition under another id is a new node that took the
// place of one staged for deletion, which side 2 still holds under that name: it has no base there,
// and is compared as an addition, not as a change of that node.
bool side2_is_base(const Node& record1, NodeId id1, NodeId id2) {
  return id1 == id2 || !is_marked_addition(record1.flags);
}

NodeChangeState change_side_of(const ScanHandles& handles, const ScanChild& child) {
  return NodeChangeState{handles.repository, handles.state, child.record.address, child.id, child.record.flags};
}

// The child `id` of a directory at `parent_path`, read from `block` in one hold of its lock, for
// the working-tree entry `entry_name` at `entry_path`: when the side's directory is the entry's
// own (`same_parent`) and the stored name is the entry's, the child's path is the entry's. None,
// after a warning, when the stored name cannot be read.
std::optional<ScanChild> paired_child_in_block(const NodeBlock& block, NodeId id, const RepoPath& parent_path,
                                               const RepoPath& entry_path, std::string_view entry_name,
                                               bool same_parent) {
  std::optional<ScanChild> child;
  auto read = block.with_read([&](const NodeBlockData& data) -> SizeResult<void> {
    VESK_TRY(name, child_name(data, id));
    const bool entry_named = same_parent && name == entry_name;
    child = ScanChild{data.node(node_slot_of(id)), id, entry_named ? entry_path : child_path(parent_path, name)};
    return {};
  });
  if (!read) {
    VESK_LOG_WARN(kDiffTarget, "Skipping node {} with invalid name: {}", id, error_set::traced_to_string(read.error()));
  }
  return child;
}

// The child `id` of the side's directory at `parent_path`, as `paired_child_in_block` gives it; an
// error when its block cannot be loaded.
asio::awaitable<StateResult<std::optional<ScanChild>>> read_child(const ScanHandles& side, NodeId id,
                                                                  const RepoPath& parent_path) {
  VESK_CO_TRY(block, co_await read_node_name_entry(side.state, *side.states, node_block_of(id)));
  co_return paired_child_in_block(*block, id, parent_path, parent_path, {}, false);
}

// The node block, names loaded, that a directory's children were last read from on one side: the
// children of a directory mostly share a few blocks, and a held block stays the state's block of
// its number.
struct HeldNodeBlock {
  uint64_t number = 0;
  NodeBlockRef block;
};

// As `read_child`, and none also when the selected filters exclude the child's path (the filter
// test tells the caller).
asio::awaitable<StateResult<std::optional<ScanChild>>> read_filtered_child(const ScanHandles& side, NodeId id,
                                                                           const RepoPath& parent_path,
                                                                           const RepositoryContext& filters,
                                                                           uint16_t filter_selection) {
  VESK_CO_TRY(child, co_await read_child(side, id, parent_path));
  if (child && excluded_by_filters(filters, child->path, is_directory_node(child->record), filter_selection)) {
    co_return std::optional<ScanChild>();
  }
  co_return child;
}

using FileCheckTask = base::JoinHandle<StateResult<EntryCheck>>;

// An entry paired with its side-1 child (and side 2's, the same one when the sides share the
// directory), waiting for its turn. A file comparison was started when it was paired: decided at
// once, waiting to be checked with the directory's other small files (`together`), or hashing in a
// task of its own.
struct PairedEntry {
  FileStatus entry;
  RepoPath path;
  ScanChild child1;
  ScanChild child2;
  std::optional<EntryCheck> check;
  std::optional<FileCheckTask> hashing;
  bool together = false;
};

// One pass over a directory; lives in the directory scan's frame and refers to the caller's parts.
// Entries are acted on in the order they arrive.
class DirectoryScan {
 public:
  DirectoryScan(const ScanContext& context, DirectoryScanState state)
      : context_(context),
        state_(state),
        entry_{std::nullopt, context.side1.node, state.side1.handles, kNoNode, context.track_dirty},
        same_indexes_(sides_share_directory() && state.side1.entries == state.side2.entries),
        twin2_(side2_twin(context)) {}

  // A scan that ends early leaves no file check running.
  ~DirectoryScan() {
    for (PairedEntry& paired : paired_) {
      if (paired.hashing) paired.hashing->abort();
    }
  }

  // Each step that a clean directory does not need is skipped here, without calling it: every
  // call of a step is a coroutine frame of its own, allocated and freed, and those of a directory's
  // scan cost more than its unchanged files.
  asio::awaitable<StateResult<void>> run(std::vector<FileStatus>& entries) {
    if (context_.mtimes_loaded) {
      const bool share = sides_share_directory();
      const bool side1_at_hand = child_blocks_at_hand(context_.side1, state_.side1, nullptr);
      if (!side1_at_hand) co_await await_child_blocks(context_.side1, state_.side1);
      const bool side2_at_hand = share || child_blocks_at_hand(context_.side2, state_.side2, twin2_);
      if (!side2_at_hand) co_await await_child_blocks(context_.side2, state_.side2);
    }
    const std::vector<std::optional<FileMtimeRecord>> recorded = co_await records_at_hand(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (settled_unchanged_at_once(entries[i], recorded[i])) continue;
      if (entered_directory_at_once(entries[i])) continue;
      VESK_CO_TRY_VOID(co_await pair_entry(std::move(entries[i])));
    }
    entries = std::vector<FileStatus>();
    state_.listing_slot = base::SemaphorePermit();
    while (!paired_.empty()) {
      VESK_CO_TRY_VOID(co_await act_on_first_paired());
    }
    const bool all_seen = std::find(state_.seen.begin(), state_.seen.end(), 0) == state_.seen.end();
    if (!all_seen) {
      VESK_CO_TRY_VOID(co_await report_unseen_children());
    }
    for (const FileStatus& entry : new_entries_) {
      VESK_CO_TRY_VOID(co_await add_new_entry(entry));
    }
    if (!clean_subdirectories_.empty() && walks_clean_subtrees(context_)) co_await walk_clean_subdirectories();
    std::move(clean_subdirectories_.begin(), clean_subdirectories_.end(), std::back_inserter(subdirectories_));
    clean_subdirectories_.clear();
    if (subdirectories_.size() > 1) co_await start_subdirectories();
    state_.directory.reset();
    if (!subdirectories_.empty()) {
      VESK_CO_TRY_VOID(co_await scan_last_subdirectory());
    }
    VESK_CO_TRY_VOID(join_finished_tasks());
    if (state_.tasks.empty()) co_return StateResult<void>{};
    co_return co_await join_tasks();
  }

  // The whole listing settled at once, without an await, for the walk of clean subtrees: every
  // entry an unchanged file, a file found modified (at most `kPairedAhead` of them), a plain
  // subdirectory entered at once, or one the full steps pass over (a repository directory, an
  // excluded entry), and every side-1 child listed. False leaves the directory to `run`, from its
  // start; only the marks of modified files may have been set by then, which `run` sets again.
  bool settle_at_once(const std::vector<FileStatus>& entries) {
    const std::vector<std::optional<FileMtimeRecord>> recorded = records_now(entries);
    std::vector<ChangedAtHand> changed;
    for (size_t i = 0; i < entries.size(); ++i) {
      const FileStatus& entry = entries[i];
      if (is_repository_dir_name(entry.name)) continue;
      if (settled_unchanged_at_once(entry, recorded[i])) continue;
      if (entered_directory_at_once(entry)) continue;
      RepoPath path = entry_path_of(entry.name);
      const bool excluded =
          excluded_by_filters(*side1().repository, path, is_directory_entry(entry), context_.filter_selection);
      if (excluded) continue;
      if (changed.size() == kPairedAhead) return false;
      std::optional<ChangedAtHand> file = changed_file_at_hand(entry, recorded[i], std::move(path));
      if (!file) return false;
      state_.seen[file->index] = 1;
      changed.push_back(std::move(*file));
    }
    if (std::find(state_.seen.begin(), state_.seen.end(), 0) != state_.seen.end()) return false;
    return changed.empty() || settle_modified_at_once(changed);
  }

  std::vector<ScanContext> take_clean_subdirectories() { return std::move(clean_subdirectories_); }

 private:
  bool tracking() const { return context_.track_dirty & kTrackDirty; }
  const ScanHandles& side1() const { return context_.side1.handles; }

  RepoPath entry_path_of(std::string_view name) const { return child_path(context_.working_path, name); }

  // While the scan's preload still loads node blocks: waits until the blocks of the side's children
  // are in memory with their names, loading those no preload task has reached, so that the files
  // are compared with the records at hand rather than one awaited lookup each. A block that fails
  // to load is left to the per-entry read, which reports it.
  static asio::awaitable<void> await_child_blocks(const ScanSide& side, const ChildIndex& index) {
    // Neighbouring children mostly share a block, so a run of one number is noted once before the
    // few numbers left are sorted.
    std::vector<uint64_t> numbers;
    for (const NodeEntry& entry : index.entries) {
      const uint64_t number = node_block_of(entry.id);
      if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const uint64_t number : numbers) {
      auto loaded = co_await read_node_name_entry(side.handles.state, *side.handles.states, number);
      static_cast<void>(loaded);
    }
  }

  // Whether every block that holds a child of the side's directory is in memory with its names (or
  // is one it shares with `twin`, copied from there), so that `await_child_blocks` would wait for
  // nothing.
  static bool child_blocks_at_hand(const ScanSide& side, const ChildIndex& index, const State* twin) {
    std::optional<uint64_t> checked;  // neighbouring children mostly share a block
    for (const NodeEntry& entry : index.entries) {
      const uint64_t number = node_block_of(entry.id);
      if (number == checked) continue;
      if (!node_name_block_at_hand_or_twin(*side.handles.state, twin, number)) return false;
      checked = number;
    }
    return true;
  }

  // The in-memory modification-time record of each entry that `settled_unchanged_at_once` may
  // settle (a regular file, not a repository directory's name, that the filters cannot exclude),
  // looked up for the whole listing in one call once the scan's records are in memory; none for
  // every other entry, and where the record is not at hand.
  asio::awaitable<std::vector<std::optional<FileMtimeRecord>>> records_at_hand(const std::vector<FileStatus>& entries) {
    std::vector<base::Address> keys;
    std::vector<size_t> owners;
    settled_keys(entries, keys, owners);
    if (!keys.empty() && context_.mtimes_loaded) co_await context_.mtimes_loaded->wait();
    co_return recorded_of(entries.size(), keys, owners, false);
  }

  // The same on a blocking thread, without waiting for the scan's preload: a record not in memory
  // is read with its bucket.
  std::vector<std::optional<FileMtimeRecord>> records_now(const std::vector<FileStatus>& entries) {
    std::vector<base::Address> keys;
    std::vector<size_t> owners;
    settled_keys(entries, keys, owners);
    return recorded_of(entries.size(), keys, owners, true);
  }

  // The record keys of the entries `settled_unchanged_at_once` may settle, with their positions.
  void settled_keys(const std::vector<FileStatus>& entries, std::vector<base::Address>& keys,
                    std::vector<size_t>& owners) {
    const RepositoryContext& repository = *side1().repository;
    keys.reserve(entries.size());
    owners.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const FileStatus& entry = entries[i];
      if (!is_regular_entry(entry) || is_repository_dir_name(entry.name)) continue;
      const std::string_view lower = lower_entry_path(entry.name);
      if (excluded_at_once(lower)) continue;
      keys.push_back(file_mtime_key_of_lower(repository.instance_id(), lower));
      owners.push_back(i);
    }
  }

  // `blocking`: the caller is on a blocking thread, and the records not in memory are read.
  std::vector<std::optional<FileMtimeRecord>> recorded_of(size_t count, const std::vector<base::Address>& keys,
                                                          const std::vector<size_t>& owners, bool blocking) const {
    const RepositoryContext& repository = *side1().repository;
    const std::vector<std::optional<FileMtimeRecord>> found =
        blocking ? file_mtimes_now(repository, keys) : file_mtimes_at_hand(repository, keys);
    std::vector<std::optional<FileMtimeRecord>> recorded(count);
    for (size_t k = 0; k < owners.size(); ++k) recorded[owners[k]] = found[k];
    return recorded;
  }

  // Phase 1, the common case of a clean tree: a regular file whose side-1 file node (and side 2's)
  // lies in a node block already held, with the same name, size and content address on both sides
  // and an in-memory modification-time record (`recorded`, of `records_at_hand`) that vouches for
  // the file. It is counted unchanged here, without an await and without building its path; with
  // `track_dirty`, a node marked dirty is left to the full steps, which clear the mark. False leaves
  // the entry to `pair_entry`, which decides every case (this one too), so that this shortcut
  // changes no outcome.
  bool settled_unchanged_at_once(const FileStatus& entry, const std::optional<FileMtimeRecord>& recorded) {
    if (!recorded || recorded->mtime_ms == 0) return false;
    const std::optional<ChildAtHand> child1 = side1_child_at_hand(entry);
    if (!child1 || !(child1->record.flags & node_flags::File)) return false;
    if (tracking() && (child1->record.flags & node_flags::Dirty)) return false;
    const std::optional<size_t> match2 = side2_match(entry, child1->index);
    if (!match2) return false;
    const NodeId id2 = state_.side2.entries[*match2].id;
    if (!side2_is_base(child1->record, child1->id, id2)) return false;
    const std::optional<Node> record2 = id2 == child1->id && sides_share_directory()
                                            ? child1->record
                                            : record_at_hand(context_.side2, held2_, id2, std::nullopt, twin2_);
    if (!record2 || record2->address.address != child1->record.address.address) return false;
    const FileStamp stamp = file_stamp_of(entry.metadata);
    if (stamp.size != child1->record.size || executable_bit_differs(child1->record, entry.metadata)) return false;
    if (!record_vouches(*recorded, stamp)) return false;
    state_.seen[child1->index] = 1;
    state_.counters.count_unchanged();
    return true;
  }

  // A regular file the walk may find modified: its entry, its working path, its record (empty for
  // none), and the side-1 and side-2 children it pairs with, their records at hand.
  struct ChangedAtHand {
    const FileStatus* entry = nullptr;
    RepoPath path;
    FileMtimeRecord recorded;
    size_t index = 0;
    NodeId id = kNoNode;
    Node record1;
    Node record2;
  };

  // The pairing `pair_entry` would make of a regular-file entry with a file node of the same name on
  // both sides (`recorded` looked up for it), from records at hand; none for any other case.
  std::optional<ChangedAtHand> changed_file_at_hand(const FileStatus& entry,
                                                    const std::optional<FileMtimeRecord>& recorded, RepoPath path) {
    if (!is_regular_entry(entry) || !recorded) return std::nullopt;
    const std::optional<ChildAtHand> child1 = side1_child_at_hand(entry);
    if (!child1 || !is_chain_node(child1->id)) return std::nullopt;
    if (!(child1->record.flags & node_flags::File) || (child1->record.flags & node_flags::Link)) return std::nullopt;
    const std::optional<size_t> match2 = side2_match(entry, child1->index);
    if (!match2) return std::nullopt;
    const NodeId id2 = state_.side2.entries[*match2].id;
    if (!side2_is_base(child1->record, child1->id, id2)) return std::nullopt;
    const std::optional<Node> record2 = id2 == child1->id && sides_share_directory()
                                            ? child1->record
                                            : record_at_hand(context_.side2, held2_, id2, std::nullopt, twin2_);
    if (!record2) return std::nullopt;
    return ChangedAtHand{&entry, std::move(path), *recorded, child1->index, child1->id, child1->record, *record2};
  }

  // The files of `changed` settled at once, on the blocking thread of the walk: each decided by
  // `check_working_file_now` as modified (hashed when its size cannot tell), then marked and
  // reported as `scan_add_entry` would. False when any of them is not found modified so, before any
  // is marked (an unchanged file gets its record, and maybe its marks cleared, in the full steps), or
  // when one cannot be marked at hand, after the ones before it were; the caller then drops what this
  // settling reported, and the full steps set those marks again.
  bool settle_modified_at_once(const std::vector<ChangedAtHand>& changed) {
    const RepositoryContext& repository = *side1().repository;
    for (const ChangedAtHand& file : changed) {
      const std::optional<EntryCheck> check = check_working_file_now(repository, file.record1, file.record2,
                                                                     file.entry->metadata, file.path, file.recorded);
      if (!check || check->outcome != EntryOutcome::Modified) return false;
    }
    std::vector<NodeChange>& changes = *state_.changes.collected();
    for (const ChangedAtHand& file : changed) {
      entry_.record = file.record1;
      entry_.node = file.id;
      if (!add_modified_at_hand(entry_, file.path, changes)) return false;
    }
    state_.counters.add(ScanCounters{.modified = changed.size()});
    return true;
  }

  // The side-1 child of the entry's name, its index and its record, when that record is at hand and
  // stores the entry's name.
  struct ChildAtHand {
    size_t index = 0;
    NodeId id = kNoNode;
    Node record;
  };
  std::optional<ChildAtHand> side1_child_at_hand(const FileStatus& entry) {
    const std::optional<size_t> match = find_child_by_hash(state_.side1.entries, entry.name_hash);
    if (!match) return std::nullopt;
    const NodeId id = state_.side1.entries[*match].id;
    const std::optional<Node> record = record_at_hand(context_.side1, held1_, id, entry.name, nullptr);
    if (!record) return std::nullopt;
    return ChildAtHand{*match, id, *record};
  }

  // The index of the side-2 child of the entry's name; `side1_index` when both sides share one index.
  std::optional<size_t> side2_match(const FileStatus& entry, size_t side1_index) const {
    if (same_indexes_) return side1_index;
    return find_child_by_hash(state_.side2.entries, entry.name_hash);
  }

  // Phase 1, a directory of a clean tree: a directory entry paired with a plain directory child of
  // the same name on both sides, whose records lie in node blocks at hand, met while no entry waits
  // before it. It is noted for the walk of clean subtrees, with the context `pair_entry` and
  // `enter_directory` would give its scan, without their awaited steps; one that leads back to a
  // directory the scan is inside of is passed over, as `pair_entry` passes it over. False leaves
  // the entry to `pair_entry`, which decides every case (these too), so that this shortcut changes
  // no outcome.
  bool entered_directory_at_once(const FileStatus& entry) {
    if (!paired_.empty() || !is_directory_entry(entry) || is_repository_dir_name(entry.name)) return false;
    const std::optional<ChildAtHand> child1 = side1_child_at_hand(entry);
    if (!child1 || !is_chain_node(child1->id) || !is_directory_node(child1->record)) return false;
    // A directory marked deleted is back: `enter_directory` takes its mark away.
    if (tracking() && is_unstaged_dirty_delete(child1->record.flags)) return false;
    const std::optional<size_t> match2 = side2_match(entry, child1->index);
    if (!match2) return false;
    const NodeId id2 = state_.side2.entries[*match2].id;
    if (!is_chain_node(id2) || !side2_is_base(child1->record, child1->id, id2)) return false;
    if (!sides_share_directory() || id2 != child1->id) {
      // Side 2's own child, read as side 1's is: a plain directory that stores the entry's name.
      const std::optional<Node> record2 = record_at_hand(context_.side2, held2_, id2, entry.name, twin2_);
      if (!record2 || !is_directory_node(*record2)) return false;
    }
    RepoPath path = entry_path_of(entry.name);
    if (excluded_by_filters(*side1().repository, path, true, context_.filter_selection)) return false;
    if (context_.ancestry.loops_back(entry.metadata, path.text())) return true;
    state_.seen[child1->index] = 1;
    // The stored names are the entry's: a child's path is the entry's wherever the side's directory is.
    ScanContext nested = nested_context(path);
    nested.side1 = ScanSide{state_.side1.handles, child_path_on(context_.side1, path, entry.name), child1->id};
    nested.side2 = ScanSide{state_.side2.handles, child_path_on(context_.side2, path, entry.name), id2};
    clean_subdirectories_.push_back(std::move(nested));
    return true;
  }

  // The path on `side` of the child named `name` whose working path is `path`.
  RepoPath child_path_on(const ScanSide& side, const RepoPath& path, std::string_view name) const {
    return side.path == context_.working_path ? path : child_path(side.path, name);
  }

  // The lower-case text of the entry's path, as the entry's `RepoPath` would hold it, in a buffer
  // the scan reuses; valid until the next call.
  std::string_view lower_entry_path(std::string_view name) {
    lower_path_.assign(context_.working_path.lower());
    if (!context_.working_path.is_root()) lower_path_.push_back('/');
    append_lower_case(lower_path_, name);
    return lower_path_;
  }

  // Whether the selected filters may exclude a regular-file entry; the full steps then test and
  // report it.
  bool excluded_at_once(std::string_view lower_path) const {
    const FilterPairRef& filters = side1().repository->ignore_filter();
    return filters != nullptr &&
           filter_pair_match_lower(*filters, lower_path, false, context_.filter_selection) != PairMatch::None;
  }

  // The record of child `id` of the side's directory when its block is the one `held` holds, or
  // is in memory with its names, or is one the side shares with `twin`, copied from there (it is
  // then held from here on), and its stored name reads as a
  // child's name (and equals `name`, an entry's name, when one is given); none otherwise. A stored
  // name equal to a listed entry's name (never empty, "." or "..", never holding "/" or NUL) is a
  // child's name once the block has read it as a node name, so only the other side's name is
  // checked in full.
  static std::optional<Node> record_at_hand(const ScanSide& side, HeldNodeBlock& held, NodeId id,
                                            std::optional<std::string_view> name, const State* twin) {
    const uint64_t number = node_block_of(id);
    if (!held.block || held.number != number) {
      NodeBlockRef block = node_name_block_at_hand_or_twin(*side.handles.state, twin, number);
      if (!block) return std::nullopt;
      held = HeldNodeBlock{number, std::move(block)};
    }
    return held.block->with_read([&](const NodeBlockData& data) -> std::optional<Node> {
      if (name) {
        const Node record = data.node(node_slot_of(id));
        if (!stored_name_is(data, record, *name)) return std::nullopt;
        return record;
      }
      if (!child_name(data, id)) return std::nullopt;
      return data.node(node_slot_of(id));
    });
  }

  // Whether the stored name of `record` (a node of `data`) is the listed entry name `name` and
  // reads as a node name. The bytes are compared first: an entry's name is valid UTF-8 (the listing
  // replaced what was not), so an equal stored name is too, and of the node name's rules only the
  // backslash is left to test; this spares the full check of every unchanged file's name.
  static bool stored_name_is(const NodeBlockData& data, const Node& record, std::string_view name) {
    const uint64_t end = uint64_t(record.name_offset) + record.name_length;
    if (end > data.names.size() || record.name_length != name.size()) return false;
    if (std::memcmp(data.names.data() + record.name_offset, name.data(), name.size()) != 0) return false;
    return name.find('\\') == std::string_view::npos;
  }

  // Phase 1: an entry as it arrives, paired with the side-1 child of its name when there is one,
  // then acted on in its turn.
  asio::awaitable<StateResult<void>> pair_entry(FileStatus entry) {
    if (is_repository_dir_name(entry.name)) co_return StateResult<void>{};
    const RepoPath path = entry_path_of(entry.name);
    if (excluded_by_filters(*side1().repository, path, is_directory_entry(entry), context_.filter_selection)) {
      co_return StateResult<void>{};
    }
    if (is_directory_entry(entry) && context_.ancestry.loops_back(entry.metadata, path.text())) {
      co_return StateResult<void>{};
    }
    const std::optional<size_t> match = find_child_by_hash(state_.side1.entries, entry.name_hash);
    if (!match) {
      new_entries_.push_back(std::move(entry));
      co_return StateResult<void>{};
    }
    state_.seen[*match] = 1;

    const NodeId id1 = state_.side1.entries[*match].id;
    std::optional<NodeId> id2;
    if (const auto match2 = find_child_by_hash(state_.side2.entries, entry.name_hash)) {
      id2 = state_.side2.entries[*match2].id;
    }
    if (id2 == id1 && sides_share_directory()) {
      VESK_CO_TRY(read, co_await read_paired_child(context_.side1, id1, path, entry.name, held1_));
      if (!read) co_return StateResult<void>{};
      if (serves_side2(*read, entry.name)) {
        ScanChild child2 = *read;
        PairedEntry paired{std::move(entry), path, std::move(*read), std::move(child2), std::nullopt, std::nullopt};
        co_return co_await add_paired(std::move(paired));
      }
    }
    ScanChild child2;
    if (id2) {
      VESK_CO_TRY(read2, co_await read_paired_child(context_.side2, *id2, path, entry.name, held2_));
      if (read2) child2 = std::move(*read2);
    }
    VESK_CO_TRY(read1, co_await read_paired_child(context_.side1, id1, path, entry.name, held1_));
    if (!read1) co_return StateResult<void>{};
    if (id2 && !side2_is_base(read1->record, id1, *id2)) child2 = ScanChild{};
    PairedEntry paired{std::move(entry), path, std::move(*read1), std::move(child2), std::nullopt, std::nullopt};
    co_return co_await add_paired(std::move(paired));
  }

  // The child `id` of the side's directory, for the entry `entry_name` at `entry_path`, through
  // the side's held block.
  asio::awaitable<StateResult<std::optional<ScanChild>>> read_paired_child(const ScanSide& side, NodeId id,
                                                                           const RepoPath& entry_path,
                                                                           std::string_view entry_name,
                                                                           HeldNodeBlock& held) const {
    const uint64_t number = node_block_of(id);
    if (!held.block || held.number != number) {
      VESK_CO_TRY(block, co_await read_node_name_entry(side.handles.state, *side.handles.states, number));
      held = HeldNodeBlock{number, std::move(block)};
    }
    const bool same_parent = side.path == context_.working_path;
    co_return paired_child_in_block(*held.block, id, side.path, entry_path, entry_name, same_parent);
  }

  // Acts on an entry at once unless entries before it wait for their files' hashing; otherwise it
  // waits in turn.
  asio::awaitable<StateResult<void>> add_paired(PairedEntry paired) {
    if (compares_file(paired)) {
      co_await decide_file_at_once(paired);
      if (!paired.check) {
        // Files checked together hold no memory until their one job reads them, at most
        // `kPairedAhead` files of `kCheckedTogetherFileSize` bytes: they are not counted as hashed ahead.
        paired.together = checks_together(*side1().repository, paired.child1.record, hashed_size(paired));
        if (!paired.together) {
          VESK_CO_TRY_VOID(co_await make_room_for(hashed_size(paired)));
          start_hashing(paired);
        }
      }
    }
    if (paired_.empty() && check_done(paired)) co_return co_await act_on_pairing(paired);
    paired_.push_back(std::move(paired));
    co_return co_await act_on_ready();
  }

  // Acts on the waiting entries from the first on while their checks are done, and on the first
  // one in any case while too many wait.
  asio::awaitable<StateResult<void>> act_on_ready() {
    while (!paired_.empty() && (check_done(paired_.front()) || paired_.size() >= kPairedAhead)) {
      VESK_CO_TRY_VOID(co_await act_on_first_paired());
    }
    co_return StateResult<void>{};
  }

  static bool check_done(const PairedEntry& paired) {
    return !paired.together && (!paired.hashing || paired.hashing->is_finished());
  }

  static uint64_t hashed_size(const PairedEntry& paired) {
    return static_cast<uint64_t>(paired.entry.metadata.st_size);
  }

  // Acts on the waiting entries from the first on until `size` more bytes hashed ahead stay within
  // the bound, or nothing waits.
  asio::awaitable<StateResult<void>> make_room_for(uint64_t size) {
    while (!paired_.empty() && hashing_bytes_ + size > kHashingAheadBytes) {
      VESK_CO_TRY_VOID(co_await act_on_first_paired());
    }
    co_return StateResult<void>{};
  }

  asio::awaitable<StateResult<void>> act_on_first_paired() {
    if (paired_.front().together) co_await check_waiting_files_together();
    PairedEntry paired = std::move(paired_.front());
    paired_.pop_front();
    co_return co_await act_on_pairing(paired);
  }

  // Whether the pairing is the comparison of a regular file with its file node.
  bool compares_file(const PairedEntry& paired) const {
    return paired.child1.is_file() && is_regular_entry(paired.entry) && !(tracking() && !paired.child2.present());
  }

  static std::optional<Node> side2_record(const PairedEntry& paired) {
    if (!paired.child2.present()) return std::nullopt;
    return paired.child2.record;
  }

  // Decides the comparison at once when the size or the modification-time record can.
  asio::awaitable<void> decide_file_at_once(PairedEntry& paired) {
    const std::optional<Node> record1 = paired.child1.record;
    const std::optional<Node> record2 = side2_record(paired);
    const RepositoryRef& repository = state_.side1.handles.repository;
    paired.check = co_await check_working_file_at_once(record1, record2, repository, paired.entry.metadata,
                                                       paired.path);
  }

  // Checks every waiting file that waits to be checked with the others: those it cannot decide are
  // hashed in tasks of their own. Nothing else touches the waiting entries meanwhile.
  asio::awaitable<void> check_waiting_files_together() {
    std::vector<FileToHash> files;
    std::vector<PairedEntry*> owners;
    for (PairedEntry& paired : paired_) {
      if (!paired.together) continue;
      files.push_back(FileToHash{paired.child1.record, paired.path, file_stamp_of(paired.entry.metadata)});
      owners.push_back(&paired);
    }
    const std::vector<std::optional<EntryCheck>> answers =
        co_await check_files_together(state_.side1.handles.repository, std::move(files));
    for (size_t i = 0; i < owners.size(); ++i) {
      PairedEntry& paired = *owners[i];
      paired.together = false;
      if (answers[i]) {
        paired.check = answers[i];
      } else {
        start_hashing(paired);
      }
    }
  }

  // Starts the comparison that hashes the file, in a task of its own.
  void start_hashing(PairedEntry& paired) {
    std::optional<Node> record1 = paired.child1.record;
    std::optional<Node> record2 = side2_record(paired);
    paired.hashing.emplace(base::spawn(check_working_file(std::move(record1), std::move(record2),
                                                          state_.side1.handles.repository, paired.entry.metadata,
                                                          paired.path)));
    hashing_bytes_ += hashed_size(paired);
  }

  asio::awaitable<StateResult<EntryCheck>> file_check(PairedEntry& paired) {
    if (paired.check) co_return *paired.check;
    auto joined = co_await paired.hashing->join();
    paired.hashing.reset();
    hashing_bytes_ -= hashed_size(paired);
    if (!joined) {
      co_return std::unexpected(
          error_set::trace_error_with_message<StateError>(join_failure_of(joined.error()), "Task failure"));
    }
    co_return std::move(*joined);
  }

  // Both sides are the same directory of the same state (a status without staged changes), or
  // of two states whose blocks there hold the same nodes: a child read for one side is the other
  // side's too.
  bool sides_share_directory() const {
    return state_.blocks_shared ||
           (state_.side1.handles.state == state_.side2.handles.state && context_.side1.path == context_.side2.path);
  }

  // Whether side 1's record of a child read for the entry `name` serves as side 2's. In two states
  // that share the directory's blocks, side 1 may have marked the child since the blocks were
  // compared: its content address and kind stand, but a link (followed through its record) and a
  // child whose name differs in case (reported with side 2's record) are read on side 2.
  bool serves_side2(const ScanChild& child1, std::string_view name) const {
    return !state_.blocks_shared || (!child1.is_link() && file_name_of_path(child1.path) == name);
  }

  asio::awaitable<StateResult<void>> act_on_pairing(PairedEntry& paired) {
    const FileStatus& entry = paired.entry;
    const RepoPath& path = paired.path;
    const ScanChild& child1 = paired.child1;
    const ScanChild& child2 = paired.child2;
    const bool case_change = file_name_of_path(child1.path) != entry.name;
    if (child1.is_file() && is_regular_entry(entry)) co_return co_await compare_file(paired, case_change);
    if (child1.is_link() && is_directory_entry(entry)) co_return co_await enter_link(path, child1, child2);
    if (child1.is_directory() && is_directory_entry(entry)) {
      co_return co_await enter_directory(path, child1, child2, case_change);
    }
    const EntryOutcome outcome = is_regular_entry(entry) ? EntryOutcome::BecameFile : EntryOutcome::NoLongerFile;
    const ScanEntryContext& scan_entry = entry_context(child1);
    VESK_CO_TRY_VOID(co_await scan_add_entry(scan_entry, path, nullptr, state_.changes, state_.counters,
                                             context_.filter_selection, outcome, is_directory_entry(entry)));
    if (is_directory_entry(entry)) note_directory_in_place_of_node(path);
    co_return StateResult<void>{};
  }

  // A directory where side 1 holds a file: everything in it is new. Side 1 gets no nodes for it (its
  // name is the file node's), so it is scanned as a new directory is without dirty tracking; a stage
  // of the path replaces the file node with the directory and its contents.
  void note_directory_in_place_of_node(const RepoPath& path) {
    ScanContext nested = nested_context(path);
    nested.side1 = ScanSide{side1(), empty_repo_path(), kNoNode};
    nested.side2 = ScanSide{context_.side2.handles, empty_repo_path(), kNoNode};
    nested.track_dirty = uint8_t(nested.track_dirty & ~kTrackDirty);
    note_subdirectory(std::move(nested));
  }

  // The side-1 context of `child1`'s entry. The entries are handled one after the other, so one
  // record serves each in turn and the side's handles are not copied for every entry.
  const ScanEntryContext& entry_context(const ScanChild& child1) {
    entry_.record = child1.record;
    entry_.node = child1.id;
    return entry_;
  }

  asio::awaitable<StateResult<void>> compare_file(PairedEntry& paired, bool case_change) {
    const RepoPath& path = paired.path;
    const ScanChild& child1 = paired.child1;
    if (!compares_file(paired)) {
      co_return co_await refresh_added_file(state_.side1.handles, path, state_.changes, state_.counters,
                                            child1.record, child1.id, context_.filter_selection);
    }
    VESK_CO_TRY(check, co_await file_check(paired));
    const ScanEntryContext& scan_entry = entry_context(child1);
    const RepoPath* case_change_path = case_change ? &child1.path : nullptr;
    co_return co_await scan_add_entry(scan_entry, path, case_change_path, state_.changes, state_.counters,
                                      context_.filter_selection, check.outcome, false);
  }

  // Side 2 of a nested scan below side 2's link node: the linked state at the node it mounts.
  asio::awaitable<StateResult<ScanSide>> side2_through_link(const ScanChild& child2) {
    const NodeRef ref2 = link_node_ref(child2.record);
    VESK_CO_TRY(linked2, co_await resolve_scan_node_ref(ref2, state_.side2.handles));
    co_return ScanSide{std::move(linked2), child2.path, NodeId(ref2.node)};
  }

  // A link child whose entry is a directory: the linked repository's directory, scanned against
  // the linked state (side 2's own link when it has one there).
  asio::awaitable<StateResult<void>> enter_link(const RepoPath& path, const ScanChild& child1,
                                                const ScanChild& child2) {
    const NodeRef ref1 = link_node_ref(child1.record);
    VESK_CO_TRY(linked1, co_await resolve_scan_node_ref(ref1, state_.side1.handles));
    ScanContext nested = nested_context(path);
    nested.side1 = ScanSide{linked1, child1.path, NodeId(ref1.node)};
    nested.side2 = ScanSide{std::move(linked1), child2.path, NodeId(ref1.node)};
    if (child2.is_link()) {
      auto followed = co_await side2_through_link(child2);
      VESK_CO_TRY(side2, std::move(followed));
      nested.side2 = std::move(side2);
    }
    nested.link_paths = empty_link_paths();
    note_subdirectory(std::move(nested));
    co_return StateResult<void>{};
  }

  asio::awaitable<StateResult<void>> enter_directory(const RepoPath& path, const ScanChild& child1,
                                                     const ScanChild& child2, bool case_change) {
    if (tracking() && is_unstaged_dirty_delete(child1.record.flags)) {
      VESK_CO_TRY_VOID(co_await take_back_delete_mark(child1.id));
    }
    if (tracking() && !child2.present()) {
      VESK_CO_TRY_VOID(co_await report_added_directory(state_.side1.handles, path, state_.changes,
                                                       state_.counters, child1.id));
    } else if (case_change) {
      NodeChangeState from = change_side_of(state_.side1.handles, child1);
      NodeChangeState to = child2.present() ? change_side_of(state_.side2.handles, child2)
                                            : empty_change_side(state_.side2.handles.repository,
                                                                state_.side2.handles.state);
      const std::optional<RepoPath> from_path = child1.path;
      VESK_CO_TRY_VOID(co_await report_subtree_changes(from_path, std::move(from), std::move(to), path,
                                                       state_.changes, context_.filter_selection,
                                                       NodeChangeAction::Move));
    }
    ScanContext nested = nested_context(path);
    nested.side1 = ScanSide{state_.side1.handles, child1.path, child1.id};
    nested.side2 = ScanSide{state_.side2.handles, child2.path, child2.present() ? child2.id : kNoNode};
    if (child2.is_link()) {
      auto followed = co_await side2_through_link(child2);
      VESK_CO_TRY(side2, std::move(followed));
      nested.side2 = std::move(side2);
      nested.link_paths = empty_link_paths();
    }
    note_subdirectory(std::move(nested));
    co_return StateResult<void>{};
  }

  // A directory marked deleted is there again: its own mark goes. It stays marked dirty while a
  // child is (the scan below marks and clears the children as it finds them), and otherwise loses
  // the mark, with the ancestors left without a dirty child.
  asio::awaitable<StateResult<void>> take_back_delete_mark(NodeId directory) {
    const ScanHandles& handles = side1();
    VESK_CO_TRY(dirty_below, co_await find_dirty_child(handles.state, *handles.states, directory));
    if (dirty_below) {
      co_return co_await set_node_dirty_flags(handles.state, *handles.states, directory, node_flags::Dirty, true);
    }
    co_return co_await clear_node_dirty_flags(handles.state, *handles.states, directory);
  }

  // Phase 2: the side-1 children that no entry matched, in index order.
  asio::awaitable<StateResult<void>> report_unseen_children() {
    for (size_t i = 0; i < state_.side1.entries.size(); ++i) {
      if (state_.seen[i] != 0) continue;
      VESK_CO_TRY_VOID(co_await report_unseen_child(state_.side1.entries[i]));
    }
    co_return StateResult<void>{};
  }

  asio::awaitable<StateResult<void>> report_unseen_child(const NodeEntry& entry) {
    const ScanHandles& handles = state_.side1.handles;
    VESK_CO_TRY(read, co_await read_filtered_child(handles, entry.id, context_.side1.path, *side1().repository,
                                                   context_.filter_selection));
    if (!read) co_return StateResult<void>{};
    const ScanChild& child = *read;
    const std::optional<size_t> match2 = find_child_by_hash(state_.side2.entries, entry.name_hash);
    const bool in_side2 = match2 && side2_is_base(child.record, child.id, state_.side2.entries[*match2].id);
    if (is_directory_node(child.record)) {
      if (tracking() && !in_side2) {
        VESK_CO_TRY(added, co_await is_vanished_addition(handles, child.id, child.record));
        if (added) {
          state_.discard_nodes.push_back(child.id);
          co_return StateResult<void>{};
        }
      }
      std::vector<PendingDir> pending_dirs;
      VESK_CO_TRY(reported, co_await report_missing_subtree(handles, child.record, child.id, child.path,
                                                            state_.changes, pending_dirs,
                                                            context_.filter_selection, context_.track_dirty));
      (void)reported;
      co_return StateResult<void>{};
    }
    if (tracking()) {
      if ((child.record.flags & node_flags::File) && !in_side2) {
        state_.discard_nodes.push_back(child.id);
        co_return StateResult<void>{};
      }
      VESK_CO_TRY_VOID(co_await set_node_dirty_flags(handles.state, *handles.states, child.id,
                                                     node_flags::DirtyDelete, true));
    }
    const std::optional<RepoPath> no_from_path;
    NodeChangeState from = change_side_of(handles, child);
    NodeChangeState to = empty_change_side(handles.repository, handles.state);
    co_return co_await report_subtree_changes(no_from_path, std::move(from), std::move(to), child.path,
                                              state_.changes, context_.filter_selection, NodeChangeAction::Delete);
  }

  // Phase 3: an entry that matched no side-1 child.
  asio::awaitable<StateResult<void>> add_new_entry(const FileStatus& entry) {
    const RepoPath path = entry_path_of(entry.name);
    if (!is_directory_entry(entry)) co_return co_await scan_add_new(path, false);
    const std::string_view text = path.text();
    const auto& link_paths = *context_.link_paths;
    if (std::find(link_paths.begin(), link_paths.end(), text) != link_paths.end()) co_return StateResult<void>{};
    const auto& linked = *context_.linked_entries;
    const auto mount = std::find_if(linked.begin(), linked.end(),
                                    [&](const LinkedEntry& linked_entry) { return linked_entry.path == text; });
    if (mount != linked.end()) {
      ScanContext nested = nested_context(path);
      nested.side1 = ScanSide{mount->handles, path, mount->node};
      nested.side2 = nested.side1;
      nested.linked_entries = std::make_shared<const std::vector<LinkedEntry>>();
      nested.link_paths = empty_link_paths();
      note_subdirectory(std::move(nested));
      co_return StateResult<void>{};
    }
    co_return co_await add_new_directory(entry, path);
  }

  asio::awaitable<StateResult<void>> add_new_directory(const FileStatus& entry, const RepoPath& path) {
    ScanContext nested = nested_context(path);
    nested.side1 = ScanSide{side1(), empty_repo_path(), kNoNode};
    nested.side2 = ScanSide{context_.side2.handles, empty_repo_path(), kNoNode};
    if (tracking()) {
      VESK_CO_TRY(node, co_await create_directory_node(entry.name));
      VESK_CO_TRY_VOID(co_await report_added_directory(side1(), path, state_.changes, state_.counters, node));
      VESK_CO_TRY_VOID(co_await set_node_dirty_flags(side1().state, *side1().states, context_.side1.node,
                                                     node_flags::Dirty, false));
      nested.side1 = ScanSide{side1(), path, node};
    }
    note_subdirectory(std::move(nested));
    if (tracking()) co_return StateResult<void>{};
    co_return co_await scan_add_new(path, true);
  }

  asio::awaitable<StateResult<NodeId>> create_directory_node(const std::string& name) {
    Node record;
    record.flags = node_flags::DirtyAdd;
    record.name_hash = hash_name_casefolded(name);
    auto created = co_await create_node(side1().state, *side1().states, record, name, context_.side1.node);
    co_return forward(std::move(created), "scan add: failed to add new directory node");
  }

  asio::awaitable<StateResult<void>> scan_add_new(const RepoPath& path, bool is_directory) {
    const ScanEntryContext scan_entry{std::nullopt, context_.side1.node, side1(), kNoNode, context_.track_dirty};
    co_return co_await scan_add_entry(scan_entry, path, nullptr, state_.changes, state_.counters,
                                      context_.filter_selection, EntryOutcome::Added, is_directory);
  }

  // Phase 4, first: the subdirectories entered at once, walked on the blocking pool with everything
  // clean below them when the walk serves this scan (else they are scanned as any other). Each one
  // the walk leaves gets a task of its own at once, started with its listing when the walk kept it:
  // kept back until the walk ends, those directories (every one with a change, when the changes are
  // spread) would be scanned only after the clean rest of the tree.
  asio::awaitable<void> walk_clean_subdirectories() {
    std::function<void(ScanContext)> hand_over = [this](ScanContext rest) {
      state_.tasks.spawn(scan_working_tree(std::move(rest)));
    };
    auto walking = walk_clean_subtrees(std::exchange(clean_subdirectories_, {}), std::move(hand_over));
    ScanResult walked = co_await std::move(walking);
    absorb_child_sink(state_.changes, DiffSink::collecting(std::move(walked.changes)));
    state_.counters.add(walked.counters);
  }

  // Phase 4: a task for every subdirectory met but the last, each started with its listing when
  // a round listed it ahead (see `list_subdirectories_ahead`): a round's listings take a few
  // blocking jobs and one hand-back, where each directory listing itself takes a hop to the
  // blocking pool and one back.
  asio::awaitable<void> start_subdirectories() {
    size_t next = 0;
    while (next + 1 < subdirectories_.size()) {
      const std::span<ScanContext> rest(subdirectories_.data() + next, subdirectories_.size() - next);
      auto listing = list_subdirectories_ahead(rest);
      const size_t listed = co_await std::move(listing);
      if (listed == 0) break;
      const size_t end = std::min(next + listed, subdirectories_.size() - 1);
      for (; next < end; ++next) start_subdirectory(next);
    }
    for (; next + 1 < subdirectories_.size(); ++next) start_subdirectory(next);
  }

  void start_subdirectory(size_t at) {
    state_.tasks.spawn(scan_working_tree(std::move(subdirectories_[at])));
  }

  // Phase 5: the last subdirectory, scanned in this task once every other one has a task of its
  // own: this task would only wait for them, and a tree of small directories then starts about
  // half the tasks.
  asio::awaitable<StateResult<void>> scan_last_subdirectory() {
    if (subdirectories_.empty()) co_return StateResult<void>{};
    ScanContext nested = std::move(subdirectories_.back());
    subdirectories_.clear();
    VESK_CO_TRY(finished, co_await scan_working_tree(std::move(nested)));
    absorb_child_sink(state_.changes, DiffSink::collecting(std::move(finished.changes)));
    state_.counters.add(finished.counters);
    co_return StateResult<void>{};
  }

  // Phase 6: every task's records and counters, in the order the tasks finish.
  asio::awaitable<StateResult<void>> join_tasks() {
    while (auto outcome = co_await state_.tasks.join_next()) {
      VESK_CO_TRY_VOID(absorb_task(std::move(*outcome)));
    }
    co_return StateResult<void>{};
  }

  // The records and counters of the tasks that have finished already, taken without an await.
  StateResult<void> join_finished_tasks() {
    while (auto outcome = state_.tasks.try_join_next()) {
      VESK_TRY_VOID(absorb_task(std::move(*outcome)));
    }
    return {};
  }

  StateResult<void> absorb_task(ScanTasks::Outcome outcome) {
    if (!outcome) {
      return std::unexpected(
          error_set::trace_error_with_message<StateError>(join_failure_of(outcome.error()), "Task failure"));
    }
    if (!*outcome) return std::unexpected(std::move(*outcome).error());
    ScanResult& finished = **outcome;
    absorb_child_sink(state_.changes, DiffSink::collecting(std::move(finished.changes)));
    state_.counters.add(finished.counters);
    return {};
  }

  // A subdirectory's context before its sides are set: the filter selection, `track_dirty` and
  // the ancestry always pass on, and so, unless the caller replaces them, do both shared lists.
  ScanContext nested_context(const RepoPath& path) const {
    ScanContext nested;
    nested.working_path = path;
    nested.linked_entries = context_.linked_entries;
    nested.link_paths = context_.link_paths;
    nested.filter_selection = context_.filter_selection;
    nested.track_dirty = context_.track_dirty;
    nested.ancestry = context_.ancestry;
    nested.listing_slots = context_.listing_slots;
    nested.directory_holds = context_.directory_holds;
    nested.parent_directory = state_.directory;
    return nested;
  }

  static LinkPaths empty_link_paths() { return std::make_shared<const std::vector<std::string>>(); }

  // Notes a subdirectory to scan once every entry of this directory has been taken.
  void note_subdirectory(ScanContext nested) { subdirectories_.push_back(std::move(nested)); }

  const ScanContext& context_;
  DirectoryScanState state_;
  ScanEntryContext entry_;
  std::vector<FileStatus> new_entries_;
  std::deque<PairedEntry> paired_;
  uint64_t hashing_bytes_ = 0;  // of the waiting entries whose files are being hashed
  HeldNodeBlock held1_;
  HeldNodeBlock held2_;
  std::string lower_path_;
  // Whether both sides share the directory and its one index, so that a child found on side 1 is
  // side 2's too without a second search.
  bool same_indexes_;
  // The state side 2 copies the blocks it shares with side 1 from (`side2_twin`).
  const State* twin2_;
  // The subdirectories met, in order, not yet started (see `start_subdirectories`).
  std::vector<ScanContext> subdirectories_;
  // The plain subdirectories entered at once, for the walk of clean subtrees.
  std::vector<ScanContext> clean_subdirectories_;
};

}  // namespace

std::optional<size_t> find_child_by_hash(const std::vector<NodeEntry>& entries, uint64_t name_hash) {
  if (entries.empty()) return std::nullopt;
  size_t base = 0;
  size_t size = entries.size();
  while (size > 1) {
    const size_t half = size / 2;
    const size_t mid = base + half;
    if (entries[mid].name_hash <= name_hash) base = mid;
    size -= half;
  }
  if (entries[base].name_hash != name_hash) return std::nullopt;
  return base;
}

asio::awaitable<StateResult<void>> scan_directory(const ScanContext& context, std::vector<FileStatus> entries,
                                                  DirectoryScanState state) {
  DirectoryScan scan(context, state);
  co_return co_await scan.run(entries);
}

std::optional<SettledAtOnce> settle_directory_at_once(const ScanContext& context, const std::vector<FileStatus>& entries,
                                                      const ChildIndex& side1, const ChildIndex& side2,
                                                      bool blocks_shared, HeldDirectory directory) {
  // The parts of a scan the settling never reaches: it spawns and discards nothing, and its changes
  // go to a list of its own.
  std::vector<uint8_t> seen(side1.entries.size(), 0);
  ScanTasks tasks;
  DiffSink changes = DiffSink::collecting();
  ScanCounters counters;
  std::vector<NodeId> discard_nodes;
  base::SemaphorePermit listing_slot;
  DirectoryScan scan(context, DirectoryScanState{side1, side2, seen, tasks, changes, counters, discard_nodes,
                                                 listing_slot, directory, blocks_shared});
  if (!scan.settle_at_once(entries)) return std::nullopt;
  return SettledAtOnce{scan.take_clean_subdirectories(), ScanResult{changes.take_changes(), counters}};
}

}  // namespace vesk::revision
