/*
 * Scans one directory by taking its listed entries in order: an entry that can be settled or
 * entered without waiting is done on the spot, and the rest are paired with the children of both
 * sides through `pair_entry`. Paired files whose content must be read go into the queue `paired_`,
 * where hashing runs ahead while `act_on_pairing` takes the queue strictly from the front. Once
 * the queue is drained, unseen children, new entries and subdirectories follow, in that order,
 * because each relies on the complete listing having been matched. `settle_directory_at_once` runs
 * the same class without awaiting, on state of its own that it drops when the directory cannot be
 * settled.
 */
#include "revision/scan/directory_scan.h"
#include "revision/scan/directory_scan_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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

namespace vesk::revision::directory_pass {

// Entries are still queued here only when the scan ended early, for instance on the first failure;
// their hashing tasks are aborted because nobody will join them.
DirectoryScan::~DirectoryScan() {
  for (PairedEntry& paired : paired_) {
    if (paired.hashing) paired.hashing->abort();
  }
}

asio::awaitable<StateResult<void>> DirectoryScan::run(std::vector<FileStatus>& entries) {
  // The child blocks are waited for before the first entry, as the two attempts to settle an entry
  // at once in the loop do not await. Side 2 needs no wait of its own when both sides share the
  // directory.
  if (context_.mtimes_loaded) {
    const bool share = sides_share_directory();
    const bool side1_at_hand = child_blocks_at_hand(context_.side1, state_.side1, nullptr);
    if (!side1_at_hand) co_await await_child_blocks(context_.side1, state_.side1);
    const bool side2_at_hand = share || child_blocks_at_hand(context_.side2, state_.side2, twin2_);
    if (!side2_at_hand) co_await await_child_blocks(context_.side2, state_.side2);
  }
  const std::vector<std::optional<FileMtimeRecord>> recorded = co_await records_at_hand(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Read at the entry's turn: the entries before it may have changed the side's blocks.
    const std::optional<ChildAtHand> child1 = side1_child_for_turn(entries[i], recorded[i]);
    // The order matters: both attempts only look at the entry, while `pair_entry` takes it by
    // move, so it has to come last.
    if (settled_unchanged_at_once(entries[i], recorded[i], child1)) continue;
    if (entered_directory_at_once(entries[i], child1)) continue;
    VESK_CO_TRY_VOID(co_await pair_entry(std::move(entries[i])));
  }
  // Assigning a new vector frees the listing's memory, which `clear()` would keep. Listing and
  // slot are both let go before the waits on hashing and subdirectories, so that other directories
  // can be listed meanwhile.
  entries = std::vector<FileStatus>();
  state_.listing_slot = base::SemaphorePermit();
  while (!paired_.empty()) {
    VESK_CO_TRY_VOID(co_await act_on_first_paired());
  }
  // Flags are final only now that the listing is used up and the queue drained; a flag still 0
  // belongs to a child that no entry was matched to.
  const bool all_seen = std::find(state_.seen.begin(), state_.seen.end(), 0) == state_.seen.end();
  if (!all_seen) {
    VESK_CO_TRY_VOID(co_await report_unseen_children());
  }
  for (const FileStatus& entry : new_entries_) {
    VESK_CO_TRY_VOID(co_await add_new_entry(entry));
  }
  if (!clean_subdirectories_.empty() && walks_clean_subtrees(context_)) co_await walk_clean_subdirectories();
  // Clean subdirectories that were not walked join the ordinary ones, so the steps below treat
  // them alike.
  std::move(clean_subdirectories_.begin(), clean_subdirectories_.end(), std::back_inserter(subdirectories_));
  clean_subdirectories_.clear();
  // With a single subdirectory no task is started: this task scans it itself below. With three,
  // two are started and the third is scanned here.
  if (subdirectories_.size() > 1) co_await start_subdirectories();
  // Given up before descending, so that this scan does not hold the directory open for as long as
  // the last subdirectory takes.
  state_.directory.reset();
  if (!subdirectories_.empty()) {
    VESK_CO_TRY_VOID(co_await scan_last_subdirectory());
  }
  VESK_CO_TRY_VOID(join_finished_tasks());
  if (state_.tasks.empty()) co_return StateResult<void>{};
  co_return co_await join_tasks();
}

// Finds what stands on both sides under the entry's name. The early returns for the repository
// directory, filtered entries and directory loops come before the seen flag is set, so a side-1
// child of that name still counts as unseen when `run` looks at the flags.
asio::awaitable<StateResult<void>> DirectoryScan::pair_entry(FileStatus entry) {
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
    // Kept back rather than added now, since `run` handles new entries after the unseen children.
    new_entries_.push_back(std::move(entry));
    co_return StateResult<void>{};
  }
  state_.seen[*match] = 1;

  const NodeId id1 = state_.side1.entries[*match].id;
  std::optional<NodeId> id2;
  if (const auto match2 = find_child_by_hash(state_.side2.entries, entry.name_hash)) {
    id2 = state_.side2.entries[*match2].id;
  }
  // The same node on both sides needs one read. If that record turns out not to serve side 2, the
  // code falls through and reads each side separately.
  if (id2 == id1 && sides_share_directory()) {
    VESK_CO_TRY(read, co_await read_paired_child(context_.side1, id1, path, entry.name, held1_));
    if (!read) co_return StateResult<void>{};
    if (serves_side2(*read, entry.name)) {
      // Copied before the next line moves the record out of `read`.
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
  // A side-2 child that is not the base of the side-1 node is blanked, so that the entry is
  // compared as if side 2 had nothing there.
  if (id2 && !side2_is_base(read1->record, id1, *id2)) child2 = ScanChild{};
  PairedEntry paired{std::move(entry), path, std::move(*read1), std::move(child2), std::nullopt, std::nullopt};
  co_return co_await add_paired(std::move(paired));
}

// Keeps the last block read for the side in `held`, so neighbouring children in one block cost a
// single read. The held block is replaced only after a successful read; a failed one leaves it as
// it was.
asio::awaitable<StateResult<std::optional<ScanChild>>> DirectoryScan::read_paired_child(const ScanSide& side, NodeId id,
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

// Tries the cheapest way to decide a file first: at once, then in a shared job with other waiting
// files, then in a hashing task of its own. An entry with its answer ready still queues behind
// earlier ones: if `a` is being hashed and `b` is decided at once, `b` waits until `a` has been
// acted on.
asio::awaitable<StateResult<void>> DirectoryScan::add_paired(PairedEntry paired) {
  if (compares_file(paired)) {
    co_await decide_file_at_once(paired);
    if (!paired.check) {
      // Files checked together hold no memory until their one job reads them, at most
      // `kPairedAhead` files of `kCheckedTogetherFileSize` bytes: they are not counted as hashed ahead.
      paired.together = checks_together(*side1().repository, paired.child1.record, hashed_size(paired));
      if (!paired.together) {
        // Room is made before the task starts, as `start_hashing` adds the size to
        // `hashing_bytes_` without checking the limit.
        VESK_CO_TRY_VOID(co_await make_room_for(hashed_size(paired)));
        start_hashing(paired);
      }
    }
  }
  if (paired_.empty() && check_done(paired)) co_return co_await act_on_pairing(paired);
  paired_.push_back(std::move(paired));
  co_return co_await act_on_ready();
}

// Acts on the front while its answer is ready, and also when the queue is full, then waiting for
// it. On success fewer than `kPairedAhead` entries remain.
asio::awaitable<StateResult<void>> DirectoryScan::act_on_ready() {
  while (!paired_.empty() && (check_done(paired_.front()) || paired_.size() >= kPairedAhead)) {
    VESK_CO_TRY_VOID(co_await act_on_first_paired());
  }
  co_return StateResult<void>{};
}

// With a limit of 100, say, and 80 bytes counted, a file of 30 waits until at most 70 are counted.
// An empty queue ends the loop too, so a file larger than the whole limit is hashed alone instead
// of waiting forever.
asio::awaitable<StateResult<void>> DirectoryScan::make_room_for(uint64_t size) {
  while (!paired_.empty() && hashing_bytes_ + size > kHashingAheadBytes) {
    VESK_CO_TRY_VOID(co_await act_on_first_paired());
  }
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> DirectoryScan::act_on_first_paired() {
  // Must run while the front is still in the queue: the shared check finds its files by going
  // through `paired_`, and would miss an entry already taken out.
  if (paired_.front().together) co_await check_waiting_files_together();
  PairedEntry paired = std::move(paired_.front());
  paired_.pop_front();
  co_return co_await act_on_pairing(paired);
}

asio::awaitable<void> DirectoryScan::decide_file_at_once(PairedEntry& paired) {
  const std::optional<Node> record1 = paired.child1.record;
  const std::optional<Node> record2 = side2_record(paired);
  const RepositoryRef& repository = state_.side1.handles.repository;
  paired.check = co_await check_working_file_at_once(record1, record2, repository, paired.entry.metadata,
                                                     paired.path);
}

// Checks every waiting file of the queue in one job, not just the front, so the later ones have
// their answers when their turn comes. `owners` points into `paired_`, which therefore must not
// change during the await; `owners`, `files` and `answers` correspond by index.
asio::awaitable<void> DirectoryScan::check_waiting_files_together() {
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
      // No answer from the shared job: the file gets a hashing task of its own, which `file_check`
      // joins later.
      start_hashing(paired);
    }
  }
}

void DirectoryScan::start_hashing(PairedEntry& paired) {
  // Copies go into the task; the entry keeps its own records, which `act_on_pairing` still needs.
  std::optional<Node> record1 = paired.child1.record;
  std::optional<Node> record2 = side2_record(paired);
  paired.hashing.emplace(base::spawn(check_working_file(std::move(record1), std::move(record2),
                                                        state_.side1.handles.repository, paired.entry.metadata,
                                                        paired.path)));
  hashing_bytes_ += hashed_size(paired);
}

// Needs either a ready answer or a running task, so a file still marked `together` must go through
// `check_waiting_files_together` first.
asio::awaitable<StateResult<EntryCheck>> DirectoryScan::file_check(PairedEntry& paired) {
  if (paired.check) co_return *paired.check;
  auto joined = co_await paired.hashing->join();
  paired.hashing.reset();
  // Given back before the join result is looked at, so a failed task does not leave its bytes
  // counted. The size has to equal the one added in `start_hashing`, so what it is computed from
  // must not change in between.
  hashing_bytes_ -= hashed_size(paired);
  if (!joined) {
    co_return std::unexpected(
        error_set::trace_error_with_message<StateError>(join_failure_of(joined.error()), "Task failure"));
  }
  co_return std::move(*joined);
}

// Chooses by the kind on record and the kind on disk. Matching kinds are compared or entered, a
// link standing for a directory is followed, and whatever reaches the end has changed its kind.
asio::awaitable<StateResult<void>> DirectoryScan::act_on_pairing(PairedEntry& paired) {
  const FileStatus& entry = paired.entry;
  const RepoPath& path = paired.path;
  const ScanChild& child1 = paired.child1;
  const ScanChild& child2 = paired.child2;
  // Pairing goes by the hash of the case-folded name, so a node `Readme` pairs with a listed
  // `README`; only this exact comparison tells them apart.
  const bool case_change = file_name_of_path(child1.path) != entry.name;
  if (child1.is_file() && is_regular_entry(entry)) co_return co_await compare_file(paired, case_change);
  if (child1.is_link() && is_directory_entry(entry)) co_return co_await enter_link(path, child1, child2);
  if (child1.is_directory() && is_directory_entry(entry)) {
    co_return co_await enter_directory(path, child1, child2, case_change);
  }
  if (tracking() && !child2.present() && (is_regular_entry(entry) || is_directory_entry(entry))) {
    // What only the working tree added (a directory made to hold a marked path among it), now of
    // another kind: its node goes with the directory's vanished additions and the entry is added
    // afresh as what it is now, so that the marks tell what stands there.
    VESK_CO_TRY(added, co_await is_vanished_addition(side1(), child1.id, child1.record,
                                                     VanishedMarks::UnstagedNotInSide2));
    if (added) {
      state_.discard_nodes.push_back(child1.id);
      co_return co_await add_new_entry(entry);
    }
  }
  // A regular entry here means that the node is not a file, since file against file was handled
  // above. Everything else, directories included, counts as no longer a file.
  const EntryOutcome outcome = is_regular_entry(entry) ? EntryOutcome::BecameFile : EntryOutcome::NoLongerFile;
  const ScanEntryContext& scan_entry = entry_context(child1);
  VESK_CO_TRY_VOID(co_await scan_add_entry(scan_entry, path, nullptr, state_.changes, state_.counters,
                                           context_.filter_selection, outcome, is_directory_entry(entry)));
  if (is_directory_entry(entry)) note_directory_in_place_of_node(path);
  co_return StateResult<void>{};
}

// Has the directory's contents scanned although a node of another kind holds its name. Both sides
// get no node and an empty path, so nothing below is paired with that node's children. Only the
// `kTrackDirty` bit is cleared; the other tracking bits stay.
void DirectoryScan::note_directory_in_place_of_node(const RepoPath& path) {
  ScanContext nested = nested_context(path);
  nested.side1 = ScanSide{side1(), empty_repo_path(), kNoNode};
  nested.side2 = ScanSide{context_.side2.handles, empty_repo_path(), kNoNode};
  nested.track_dirty = uint8_t(nested.track_dirty & ~kTrackDirty);
  note_subdirectory(std::move(nested));
}

// Refills the one shared `entry_`, so the reference holds these values only until the next call;
// finish with one entry before asking for another.
const ScanEntryContext& DirectoryScan::entry_context(const ScanChild& child1) {
  entry_.record = child1.record;
  entry_.node = child1.id;
  return entry_;
}

asio::awaitable<StateResult<void>> DirectoryScan::compare_file(PairedEntry& paired, bool case_change) {
  const RepoPath& path = paired.path;
  const ScanChild& child1 = paired.child1;
  if (!compares_file(paired)) {
    if (case_change && (child1.record.flags & node_flags::Staged) != 0) {
      co_return co_await report_case_renamed_staged_addition(state_.side1.handles, path, state_.changes,
                                                             state_.counters, child1.id, context_.filter_selection);
    }
    co_return co_await refresh_added_file(state_.side1.handles, path, state_.changes, state_.counters,
                                          child1.record, child1.id, context_.filter_selection);
  }
  VESK_CO_TRY(check, co_await file_check(paired));
  const ScanEntryContext& scan_entry = entry_context(child1);
  // Points into `paired`, which the caller keeps alive until this comparison has finished; null
  // means that the name's case is unchanged.
  const RepoPath* case_change_path = case_change ? &child1.path : nullptr;
  co_return co_await scan_add_entry(scan_entry, path, case_change_path, state_.changes, state_.counters,
                                    context_.filter_selection, check.outcome, false);
}

}  // namespace vesk::revision::directory_pass

namespace vesk::revision {

using directory_pass::DirectoryScan;

// Binary search that keeps `base` at the last position known to hold a hash not above `name_hash`.
// For hashes 10, 20, 20, 30 and 20 sought, `base` goes to 2, then 30 is too large, and 2 is
// returned: the last of the duplicates. For 5, `base` stays 0 and the final comparison with 10
// gives none.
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
  // The scan lives in this coroutine's frame, so its destructor aborts leftover hashing when `run`
  // fails. `context` and everything `state` refers to must outlive the await.
  DirectoryScan scan(context, state);
  co_return co_await scan.run(entries);
}

std::optional<SettledAtOnce> settle_directory_at_once(const ScanContext& context,
                                                      const std::vector<FileStatus>& entries,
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
  // The scan refers to the locals above, so they are declared first and destroyed after it.
  DirectoryScan scan(context, DirectoryScanState{side1, side2, seen, tasks, changes, counters, discard_nodes,
                                                 listing_slot, directory, blocks_shared});
  // On refusal, the changes and counters gathered so far vanish with the locals, so the full scan
  // can start over without counting anything twice.
  if (!scan.settle_at_once(entries)) return std::nullopt;
  return SettledAtOnce{scan.take_clean_subdirectories(), ScanResult{changes.take_changes(), counters}};
}

}  // namespace vesk::revision
