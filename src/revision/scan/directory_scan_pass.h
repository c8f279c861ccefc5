// The pass over one listed directory behind `scan_directory` and `settle_directory_at_once`: the
// entries paired with the children of both sides and acted on in order (directory_scan.cpp), the
// shortcuts that settle a clean tree's entries from records at hand (directory_scan_at_hand.cpp),
// and the children no entry matched, the new entries and the subdirectory tasks
// (directory_scan_children.cpp). Internal to the scan; one pass lives in one task's frame.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/scan/directory_scan.h"
#include "revision/scan/file_mtime_record.h"
#include "revision/scan/scan_add.h"
#include "revision/scan/working_file.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision::directory_pass {

using error_set::StateError;

inline constexpr std::string_view kDiffTarget = "vesk_revision::state::diff";
// The most entries that wait behind a file being hashed: the files among them that must be hashed
// too are hashed side by side, so that a directory of many changed files does not wait for each in
// turn.
inline constexpr size_t kPairedAhead = 64;
// The most bytes of files hashed ahead at once: a file and the stored content it is compared with
// may both be held in memory.
inline constexpr uint64_t kHashingAheadBytes = uint64_t{8} << 20;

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

inline bool is_repository_dir_name(std::string_view name) { return name == ".vesk" || name == ".zub"; }

inline uint32_t file_type(const FileStatus& entry) { return entry.metadata.st_mode & S_IFMT; }
inline bool is_regular_entry(const FileStatus& entry) { return file_type(entry) == S_IFREG; }
inline bool is_directory_entry(const FileStatus& entry) { return file_type(entry) == S_IFDIR; }

// Whether side 2's child `id2` of an entry's name is the node that side 1's child `id1` (whose
// record is `record1`) derives from. A side-1 addition under another id is a new node that took the
// place of one staged for deletion, which side 2 still holds under that name: it has no base there,
// and is compared as an addition, not as a change of that node.
inline bool side2_is_base(const Node& record1, NodeId id1, NodeId id2) {
  return id1 == id2 || !is_marked_addition(record1.flags);
}

inline NodeChangeState change_side_of(const ScanHandles& handles, const ScanChild& child) {
  return NodeChangeState{handles.repository, handles.state, child.record.address, child.id, child.record.flags};
}

// The child `id` of a directory at `parent_path`, read from `block` in one hold of its lock, for
// the working-tree entry `entry_name` at `entry_path`: when the side's directory is the entry's
// own (`same_parent`) and the stored name is the entry's, the child's path is the entry's. None,
// after a warning, when the stored name cannot be read.
std::optional<ScanChild> paired_child_in_block(const NodeBlock& block, NodeId id, const RepoPath& parent_path,
                                               const RepoPath& entry_path, std::string_view entry_name,
                                               bool same_parent);

// The child `id` of the side's directory at `parent_path`, as `paired_child_in_block` gives it; an
// error when its block cannot be loaded.
asio::awaitable<StateResult<std::optional<ScanChild>>> read_child(const ScanHandles& side, NodeId id,
                                                                  const RepoPath& parent_path);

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
                                                                           uint16_t filter_selection);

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
  ~DirectoryScan();

  // Each step that a clean directory does not need is skipped here, without calling it: every
  // call of a step is a coroutine frame of its own, allocated and freed, and those of a directory's
  // scan cost more than its unchanged files.
  asio::awaitable<StateResult<void>> run(std::vector<FileStatus>& entries);

  // The whole listing settled at once, without an await, for the walk of clean subtrees: every
  // entry an unchanged file, a file found modified (at most `kPairedAhead` of them), a plain
  // subdirectory entered at once, or one the full steps pass over (a repository directory, an
  // excluded entry), and every side-1 child listed. False leaves the directory to `run`, from its
  // start; only the marks of modified files may have been set by then, which `run` sets again.
  bool settle_at_once(const std::vector<FileStatus>& entries);

  std::vector<ScanContext> take_clean_subdirectories() { return std::move(clean_subdirectories_); }

 private:
  bool tracking() const { return context_.track_dirty & kTrackDirty; }
  const ScanHandles& side1() const { return context_.side1.handles; }

  RepoPath entry_path_of(std::string_view name) const { return child_path(context_.working_path, name); }

  // While the scan's preload still loads node blocks: waits until the blocks of the side's children
  // are in memory with their names, loading those no preload task has reached, so that the files
  // are compared with the records at hand rather than one awaited lookup each. A block that fails
  // to load is left to the per-entry read, which reports it.
  static asio::awaitable<void> await_child_blocks(const ScanSide& side, const ChildIndex& index);

  // Whether every block that holds a child of the side's directory is in memory with its names (or
  // is one it shares with `twin`, copied from there), so that `await_child_blocks` would wait for
  // nothing.
  static bool child_blocks_at_hand(const ScanSide& side, const ChildIndex& index, const State* twin);

  // The in-memory modification-time record of each entry that `settled_unchanged_at_once` may
  // settle (a regular file, not a repository directory's name, that the filters cannot exclude),
  // looked up for the whole listing in one call once the scan's records are in memory; none for
  // every other entry, and where the record is not at hand.
  asio::awaitable<std::vector<std::optional<FileMtimeRecord>>> records_at_hand(const std::vector<FileStatus>& entries);

  // The same on a blocking thread, without waiting for the scan's preload: a record not in memory
  // is read with its bucket.
  std::vector<std::optional<FileMtimeRecord>> records_now(const std::vector<FileStatus>& entries);

  // The record keys of the entries `settled_unchanged_at_once` may settle, with their positions.
  void settled_keys(const std::vector<FileStatus>& entries, std::vector<base::Address>& keys,
                    std::vector<size_t>& owners);

  // `blocking`: the caller is on a blocking thread, and the records not in memory are read.
  std::vector<std::optional<FileMtimeRecord>> recorded_of(size_t count, const std::vector<base::Address>& keys,
                                                          const std::vector<size_t>& owners, bool blocking) const;

  // The side-1 child of the entry's name, its index and its record, when that record is at hand and
  // stores the entry's name.
  struct ChildAtHand {
    size_t index = 0;
    NodeId id = kNoNode;
    Node record;
  };
  std::optional<ChildAtHand> side1_child_at_hand(const FileStatus& entry);

  // The same, read in the entry's turn of `run` only when a shortcut below may use it: a file with a
  // record (`recorded`) or a directory met while no entry waits.
  std::optional<ChildAtHand> side1_child_for_turn(const FileStatus& entry,
                                                  const std::optional<FileMtimeRecord>& recorded);

  // The side-1 child of each entry `settle_at_once` may settle (a regular file with a record, or a
  // directory, by `recorded` of `records_now`), as `side1_child_at_hand` gives it, read with one hold
  // of each block's lock for all the children it holds rather than one hold per entry; none for the
  // other entries. The settling writes to no block before its last entry is taken, so the records
  // read ahead are those the entries' turns would read.
  std::vector<std::optional<ChildAtHand>> side1_children_at_hand(
      const std::vector<FileStatus>& entries, const std::vector<std::optional<FileMtimeRecord>>& recorded);

  // Phase 1, the common case of a clean tree: a regular file whose side-1 file node (and side 2's)
  // lies in a node block already held, with the same name, size and content address on both sides
  // and an in-memory modification-time record (`recorded`, of `records_at_hand`) that vouches for
  // the file. It is counted unchanged here, without an await and without building its path; with
  // `track_dirty`, a node marked dirty is left to the full steps, which clear the mark. False leaves
  // the entry to `pair_entry`, which decides every case (this one too), so that this shortcut
  // changes no outcome.
  bool settled_unchanged_at_once(const FileStatus& entry, const std::optional<FileMtimeRecord>& recorded,
                                 const std::optional<ChildAtHand>& child1);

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
  // both sides (`recorded` looked up for it, `child1` its side-1 child at hand), from records at hand;
  // none for any other case.
  std::optional<ChangedAtHand> changed_file_at_hand(const FileStatus& entry,
                                                    const std::optional<FileMtimeRecord>& recorded,
                                                    const std::optional<ChildAtHand>& child1, RepoPath path);

  // The files of `changed` settled at once, on the blocking thread of the walk: each decided by
  // `check_working_file_now` (hashed when its size cannot tell), then a modified one marked and
  // reported as `scan_add_entry` would, and one its hash finds unchanged counted and its times
  // recorded, when it carries no dirty mark for the full steps to clear. False when any of them is
  // decided otherwise, before anything is marked or recorded, or when one cannot be marked at hand
  // or recorded, after the ones before it were; the caller then drops what this settling reported,
  // and the full steps set those marks and records again.
  bool settle_modified_at_once(const std::vector<ChangedAtHand>& changed);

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
  bool entered_directory_at_once(const FileStatus& entry, const std::optional<ChildAtHand>& child1);

  // The path on `side` of the child named `name` whose working path is `path`.
  RepoPath child_path_on(const ScanSide& side, const RepoPath& path, std::string_view name) const {
    return side.path == context_.working_path ? path : child_path(side.path, name);
  }

  // The lower-case text of the entry's path, as the entry's `RepoPath` would hold it, in a buffer
  // the scan reuses; valid until the next call.
  std::string_view lower_entry_path(std::string_view name);

  // Whether the selected filters may exclude a regular-file entry; the full steps then test and
  // report it.
  bool excluded_at_once(std::string_view lower_path) const;

  // The record of child `id` of the side's directory when its block is the one `held` holds, or
  // is in memory with its names, or is one the side shares with `twin`, copied from there (it is
  // then held from here on), and its stored name reads as a
  // child's name (and equals `name`, an entry's name, when one is given); none otherwise. A stored
  // name equal to a listed entry's name (never empty, "." or "..", never holding "/" or NUL) is a
  // child's name once the block has read it as a node name, so only the other side's name is
  // checked in full.
  static std::optional<Node> record_at_hand(const ScanSide& side, HeldNodeBlock& held, NodeId id,
                                            std::optional<std::string_view> name, const State* twin);

  // The record of node `id` of `data` when it stores the name `name` (see `stored_name_is`).
  static std::optional<Node> named_record(const NodeBlockData& data, NodeId id, std::string_view name);

  // Makes `held` hold the side's block `number` when it is in memory with its names (or is one the
  // side shares with `twin`, copied from there); false, `held` unchanged, otherwise.
  static bool hold_block_at_hand(const ScanSide& side, HeldNodeBlock& held, uint64_t number, const State* twin);

  // Whether the stored name of `record` (a node of `data`) is the listed entry name `name` and
  // reads as a node name. The bytes are compared first: an entry's name is valid UTF-8 (the listing
  // replaced what was not), so an equal stored name is too, and of the node name's rules only the
  // backslash is left to test; this spares the full check of every unchanged file's name.
  static bool stored_name_is(const NodeBlockData& data, const Node& record, std::string_view name);

  // Phase 1: an entry as it arrives, paired with the side-1 child of its name when there is one,
  // then acted on in its turn.
  asio::awaitable<StateResult<void>> pair_entry(FileStatus entry);

  // The child `id` of the side's directory, for the entry `entry_name` at `entry_path`, through
  // the side's held block.
  asio::awaitable<StateResult<std::optional<ScanChild>>> read_paired_child(const ScanSide& side, NodeId id,
                                                                           const RepoPath& entry_path,
                                                                           std::string_view entry_name,
                                                                           HeldNodeBlock& held) const;

  // Acts on an entry at once unless entries before it wait for their files' hashing; otherwise it
  // waits in turn.
  asio::awaitable<StateResult<void>> add_paired(PairedEntry paired);

  // Acts on the waiting entries from the first on while their checks are done, and on the first
  // one in any case while too many wait.
  asio::awaitable<StateResult<void>> act_on_ready();

  static bool check_done(const PairedEntry& paired) {
    return !paired.together && (!paired.hashing || paired.hashing->is_finished());
  }

  static uint64_t hashed_size(const PairedEntry& paired) {
    return static_cast<uint64_t>(paired.entry.metadata.st_size);
  }

  // Acts on the waiting entries from the first on until `size` more bytes hashed ahead stay within
  // the bound, or nothing waits.
  asio::awaitable<StateResult<void>> make_room_for(uint64_t size);

  asio::awaitable<StateResult<void>> act_on_first_paired();

  // Whether the pairing is the comparison of a regular file with its file node.
  bool compares_file(const PairedEntry& paired) const {
    return paired.child1.is_file() && is_regular_entry(paired.entry) && !(tracking() && !paired.child2.present());
  }

  static std::optional<Node> side2_record(const PairedEntry& paired) {
    if (!paired.child2.present()) return std::nullopt;
    return paired.child2.record;
  }

  // Decides the comparison at once when the size or the modification-time record can.
  asio::awaitable<void> decide_file_at_once(PairedEntry& paired);

  // Checks every waiting file that waits to be checked with the others: those it cannot decide are
  // hashed in tasks of their own. Nothing else touches the waiting entries meanwhile.
  asio::awaitable<void> check_waiting_files_together();

  // Starts the comparison that hashes the file, in a task of its own.
  void start_hashing(PairedEntry& paired);

  asio::awaitable<StateResult<EntryCheck>> file_check(PairedEntry& paired);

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

  asio::awaitable<StateResult<void>> act_on_pairing(PairedEntry& paired);

  // A directory where side 1 holds a file: everything in it is new. Side 1 gets no nodes for it (its
  // name is the file node's), so it is scanned as a new directory is without dirty tracking; a stage
  // of the path replaces the file node with the directory and its contents.
  void note_directory_in_place_of_node(const RepoPath& path);

  // The side-1 context of `child1`'s entry. The entries are handled one after the other, so one
  // record serves each in turn and the side's handles are not copied for every entry.
  const ScanEntryContext& entry_context(const ScanChild& child1);

  asio::awaitable<StateResult<void>> compare_file(PairedEntry& paired, bool case_change);

  // Side 2 of a nested scan below side 2's link node: the linked state at the node it mounts.
  asio::awaitable<StateResult<ScanSide>> side2_through_link(const ScanChild& child2);

  // A link child whose entry is a directory: the linked repository's directory, scanned against
  // the linked state (side 2's own link when it has one there).
  asio::awaitable<StateResult<void>> enter_link(const RepoPath& path, const ScanChild& child1,
                                                const ScanChild& child2);

  asio::awaitable<StateResult<void>> enter_directory(const RepoPath& path, const ScanChild& child1,
                                                     const ScanChild& child2, bool case_change);

  // A directory marked deleted is there again: its own mark goes. It stays marked dirty while a
  // child is (the scan below marks and clears the children as it finds them), and otherwise loses
  // the mark, with the ancestors left without a dirty child.
  asio::awaitable<StateResult<void>> take_back_delete_mark(NodeId directory);

  // Phase 2: the side-1 children that no entry matched, in index order.
  asio::awaitable<StateResult<void>> report_unseen_children();

  asio::awaitable<StateResult<void>> report_unseen_child(const NodeEntry& entry);

  // Phase 3: an entry that matched no side-1 child.
  asio::awaitable<StateResult<void>> add_new_entry(const FileStatus& entry);

  asio::awaitable<StateResult<void>> add_new_directory(const FileStatus& entry, const RepoPath& path);

  asio::awaitable<StateResult<NodeId>> create_directory_node(const std::string& name);

  asio::awaitable<StateResult<void>> scan_add_new(const RepoPath& path, bool is_directory);

  // Phase 4, first: the subdirectories entered at once, walked on the blocking pool with everything
  // clean below them when the walk serves this scan (else they are scanned as any other). Each one
  // the walk leaves gets a task of its own at once, started with its listing when the walk kept it:
  // kept back until the walk ends, those directories (every one with a change, when the changes are
  // spread) would be scanned only after the clean rest of the tree.
  asio::awaitable<void> walk_clean_subdirectories();

  // Phase 4: a task for every subdirectory met but the last, each started with its listing when
  // a round listed it ahead (see `list_subdirectories_ahead`): a round's listings take a few
  // blocking jobs and one hand-back, where each directory listing itself takes a hop to the
  // blocking pool and one back.
  asio::awaitable<void> start_subdirectories();

  void start_subdirectory(size_t at) {
    state_.tasks.spawn(scan_working_tree(std::move(subdirectories_[at])));
  }

  // Phase 5: the last subdirectory, scanned in this task once every other one has a task of its
  // own: this task would only wait for them, and a tree of small directories then starts about
  // half the tasks.
  asio::awaitable<StateResult<void>> scan_last_subdirectory();

  // Phase 6: every task's records and counters, in the order the tasks finish.
  asio::awaitable<StateResult<void>> join_tasks();

  // The records and counters of the tasks that have finished already, taken without an await.
  StateResult<void> join_finished_tasks();

  StateResult<void> absorb_task(ScanTasks::Outcome outcome);

  // A subdirectory's context before its sides are set: the filter selection, `track_dirty` and
  // the ancestry always pass on, and so, unless the caller replaces them, do both shared lists.
  ScanContext nested_context(const RepoPath& path) const;

  static LinkPaths empty_link_paths() { return std::make_shared<const std::vector<std::string>>(); }

  // Notes a subdirectory to scan once every entry of this directory has been taken.
  void note_subdirectory(ScanContext nested) { subdirectories_.push_back(std::move(nested)); }

  const ScanContext& context_;
  DirectoryScanState state_;
  ScanEntryContext entry_;
  std::vector<FileStatus> new_entries_;
  // A list, not a deque: a deque allocates its map and a first chunk when it is made, and a scan
  // is made for every directory of a clean tree, whose entries never wait; an entry is larger than
  // a deque's chunk, so a deque too would take one allocation per entry.
  std::list<PairedEntry> paired_;
  uint64_t hashing_bytes_ = 0;  // of the waiting entries whose files are being hashed
  HeldNodeBlock held1_;
  HeldNodeBlock held2_;
  std::string lower_path_;
  std::optional<size_t> lower_prefix_;  // the length of the directory's part of `lower_path_`, once written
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

}  // namespace vesk::revision::directory_pass
