/*
 * Settles a directory's entries against the children of two revision sides from node blocks
 * already at hand, so that a simple directory can be finished in one plain call. `settle_at_once`
 * gathers time records and side 1 children as vectors indexed like the listing, then tries an
 * entry as an unchanged file, as a directory to enter, and last as a file to check. Matched side 1
 * children are marked in `state_.seen`, which at the end shows whether one had no entry. `held1_`
 * and `held2_` keep the block last read for each side. A false result leaves the directory to the
 * full scan.
 */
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
#include "revision/util/time.h"

namespace vesk::revision::directory_pass {
namespace {

// The bytes beyond an entry's name reserved for the lower-case path of the names after it.
constexpr size_t kLowerNameRoom = 32;

}  // namespace

// The path and the filters wait until both quick checks have failed, as those checks settle an
// entry without needing a path from here. An empty listing settles when side 1 has no children
// either: `seen` is then empty and there is nothing to check.
bool DirectoryScan::settle_at_once(const std::vector<FileStatus>& entries) {
  const std::vector<std::optional<FileMtimeRecord>> recorded = records_now(entries);
  const std::vector<std::optional<ChildAtHand>> children1 = side1_children_at_hand(entries, recorded);
  std::vector<ChangedAtHand> changed;
  for (size_t i = 0; i < entries.size(); ++i) {
    const FileStatus& entry = entries[i];
    if (is_repository_dir_name(entry.name)) continue;
    if (settled_unchanged_at_once(entry, recorded[i], children1[i])) continue;
    if (entered_directory_at_once(entry, children1[i])) continue;
    RepoPath path = entry_path_of(entry.name);
    const bool excluded =
        excluded_by_filters(*side1().repository, path, is_directory_entry(entry), context_.filter_selection);
    if (excluded) continue;
    // Tested before the push, so `kPairedAhead` files are accepted and one more gives up, still
    // before any working file is checked, since `settle_modified_at_once` runs last.
    if (changed.size() == kPairedAhead) return false;
    std::optional<ChangedAtHand> file = changed_file_at_hand(entry, recorded[i], children1[i], std::move(path));
    if (!file) return false;
    // `changed_file_at_hand` leaves the marking to its caller. Without it the search below would
    // take this file's child for one that has no entry.
    state_.seen[file->index] = 1;
    changed.push_back(std::move(*file));
  }
  // A zero is a side 1 child that no entry matched, so something may be missing on disk. With
  // three children and entries for the first and third, `seen` is 1, 0, 1 and the result is false.
  if (std::find(state_.seen.begin(), state_.seen.end(), 0) != state_.seen.end()) return false;
  return changed.empty() || settle_modified_at_once(changed);
}

// Loads the blocks that hold the children's names, one read for each distinct block. Children in
// blocks 4, 4, 7, 4 are noted as 4, 7, 4, sorted to 4, 4, 7 and reduced to 4, 7, so two reads are
// awaited.
asio::awaitable<void> DirectoryScan::await_child_blocks(const ScanSide& side, const ChildIndex& index) {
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
    // The outcome is dropped on purpose: a failed read neither stops the loop nor reaches the
    // caller, so finishing does not prove that the blocks were loaded.
    auto loaded = co_await read_node_name_entry(side.handles.state, *side.handles.states, number);
    static_cast<void>(loaded);
  }
}

// Gives up at the first block that is not at hand, and is true for an index without entries. It
// remembers just the previous number, so blocks 4, 7, 4 cost three lookups but no list.
bool DirectoryScan::child_blocks_at_hand(const ScanSide& side, const ChildIndex& index, const State* twin) {
  std::optional<uint64_t> checked;  // neighbouring children mostly share a block
  for (const NodeEntry& entry : index.entries) {
    const uint64_t number = node_block_of(entry.id);
    // An empty `checked` equals no number, so the first entry's block is looked up even if its
    // number is 0.
    if (number == checked) continue;
    if (!node_name_block_at_hand_or_twin(*side.handles.state, twin, number)) return false;
    checked = number;
  }
  return true;
}

// Waits for the recorded times to be loaded, then looks them up without blocking. A listing that
// yields no key skips the wait.
asio::awaitable<std::vector<std::optional<FileMtimeRecord>>> DirectoryScan::records_at_hand(
    const std::vector<FileStatus>& entries) {
  std::vector<base::Address> keys;
  std::vector<size_t> owners;
  settled_keys(entries, keys, owners);
  if (!keys.empty() && context_.mtimes_loaded) co_await context_.mtimes_loaded->wait();
  co_return recorded_of(entries.size(), keys, owners, false);
}

// The counterpart of `records_at_hand` for callers that cannot suspend: it does not wait for
// `mtimes_loaded` and uses the blocking lookup instead.
std::vector<std::optional<FileMtimeRecord>> DirectoryScan::records_now(const std::vector<FileStatus>& entries) {
  std::vector<base::Address> keys;
  std::vector<size_t> owners;
  settled_keys(entries, keys, owners);
  return recorded_of(entries.size(), keys, owners, true);
}

// Fills two parallel lists: `owners[k]` is the listing index of the entry behind `keys[k]`. For a
// directory, a file, an excluded file and another file, `owners` becomes 1, 3. A key must
// therefore be added together with its owner, or later records land on the wrong files.
void DirectoryScan::settled_keys(const std::vector<FileStatus>& entries, std::vector<base::Address>& keys,
                                 std::vector<size_t>& owners) {
  PrefixHashBatch batch = FileMtimeKeys(side1().repository->instance_id()).batch();
  batch.reserve(entries.size());
  owners.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const FileStatus& entry = entries[i];
    if (!is_regular_entry(entry) || is_repository_dir_name(entry.name)) continue;
    const std::string_view lower = lower_entry_path(entry.name);
    if (excluded_at_once(lower)) continue;
    batch.add(lower);
    owners.push_back(i);
  }
  batch.finish(keys);
}

// Spreads the found records back over the listing. With a count of 4 and owners 1, 3, `found[0]`
// goes to slot 1 and `found[1]` to slot 3, while slots 0 and 2 stay empty. An empty slot thus
// means either that no key was made or that no record was found.
std::vector<std::optional<FileMtimeRecord>> DirectoryScan::recorded_of(size_t count,
                                                                       const std::vector<base::Address>& keys,
                                                                       const std::vector<size_t>& owners,
                                                                       bool blocking) const {
  const RepositoryContext& repository = *side1().repository;
  const std::vector<std::optional<FileMtimeRecord>> found =
      blocking ? file_mtimes_now(repository, keys) : file_mtimes_at_hand(repository, keys);
  std::vector<std::optional<FileMtimeRecord>> recorded(count);
  for (size_t k = 0; k < owners.size(); ++k) recorded[owners[k]] = found[k];
  return recorded;
}

// Takes a file as unchanged without reading its content: both sides must hold the same address,
// and size, executable bit and recorded time must agree with the file on disk. `seen` and the
// counters are touched after the last check, so a false result lets the caller try the entry
// another way without counting it twice.
bool DirectoryScan::settled_unchanged_at_once(const FileStatus& entry, const std::optional<FileMtimeRecord>& recorded,
                                              const std::optional<ChildAtHand>& child1) {
  if (!recorded || recorded->mtime_ms == 0) return false;
  if (!child1 || !(child1->record.flags & node_flags::File)) return false;
  if (tracking() && (child1->record.flags & node_flags::Dirty)) return false;
  const std::optional<size_t> match2 = side2_match(entry, child1->index);
  if (!match2) return false;
  const NodeId id2 = state_.side2.entries[*match2].id;
  if (!side2_is_base(child1->record, child1->id, id2)) return false;
  // When both sides share the directory and the child, side 1's record serves for side 2 and no
  // second block is needed. Otherwise side 2's record is read without a name to compare.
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

// Collects what `settle_modified_at_once` needs to check one file and changes neither `seen` nor
// the counters. Unlike the unchanged test it accepts a record whose time is 0 and sides whose
// addresses differ, because the file is going to be checked anyway.
std::optional<DirectoryScan::ChangedAtHand> DirectoryScan::changed_file_at_hand(
    const FileStatus& entry, const std::optional<FileMtimeRecord>& recorded,
    const std::optional<ChildAtHand>& child1, RepoPath path) {
  if (!is_regular_entry(entry) || !recorded) return std::nullopt;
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
  // The result points to the listing's entry instead of copying it, so the listing must outlive
  // it.
  return ChangedAtHand{&entry, std::move(path), *recorded, child1->index, child1->id, child1->record, *record2};
}

// Works in two rounds. The first checks every file and may return false before this method has
// added a change or recorded a time; the second then writes the results in listing order.
bool DirectoryScan::settle_modified_at_once(const std::vector<ChangedAtHand>& changed) {
  const RepositoryContext& repository = *side1().repository;
  // Taken before the first file is checked, so the time stored with a record does not come after
  // the start of that file's read.
  const int64_t read_started_ms = now_unix_millis();
  // A file its hash finds unchanged is settled here only where the full scan would just count it
  // and record its times: a dirty mark it would clear leaves the directory to the full scan.
  std::vector<bool> unchanged(changed.size(), false);
  for (size_t i = 0; i < changed.size(); ++i) {
    const ChangedAtHand& file = changed[i];
    const std::optional<EntryCheck> check = check_working_file_now(repository, file.record1, file.record2,
                                                                   file.entry->metadata, file.path, file.recorded);
    if (!check) return false;
    const bool marked = tracking() && (file.record1.flags & node_flags::Dirty) != 0;
    unchanged[i] = check->outcome == EntryOutcome::Unchanged;
    // Modified files pass, and so do unchanged ones without a dirty mark. Any other outcome
    // returns false for the whole directory.
    if (check->outcome != EntryOutcome::Modified && (!unchanged[i] || marked)) return false;
  }
  // Needs a sink that collects its changes in a vector, because the pointer is dereferenced
  // directly.
  std::vector<NodeChange>& changes = *state_.changes.collected();
  // Counted apart and added at the end, so that a false return from the loop leaves no partial
  // counts in `state_.counters`.
  ScanCounters counted;
  for (size_t i = 0; i < changed.size(); ++i) {
    const ChangedAtHand& file = changed[i];
    if (unchanged[i]) {
      if (!record_file_mtime_now(repository, file.path, file_stamp_of(file.entry->metadata), read_started_ms)) {
        return false;
      }
      ++counted.unchanged;
      continue;
    }
    // `entry_` is reused from file to file, so both fields must be set again before each call.
    entry_.record = file.record1;
    entry_.node = file.id;
    if (!add_modified_at_hand(entry_, file.path, changes)) return false;
    ++counted.modified;
  }
  state_.counters.add(counted);
  return true;
}

// Empty when no child has the entry's hash, when the child's block is not at hand, or when the
// stored name is not exactly the entry's.
std::optional<DirectoryScan::ChildAtHand> DirectoryScan::side1_child_at_hand(const FileStatus& entry) {
  const std::optional<size_t> match = find_child_by_hash(state_.side1.entries, entry.name_hash);
  if (!match) return std::nullopt;
  const NodeId id = state_.side1.entries[*match].id;
  const std::optional<Node> record = record_at_hand(context_.side1, held1_, id, entry.name, nullptr);
  if (!record) return std::nullopt;
  return ChildAtHand{*match, id, *record};
}

// Reads the child just where a quick check could use it: a file needs a record with a nonzero
// time, and a directory can be entered at once only while `paired_` is empty.
std::optional<DirectoryScan::ChildAtHand> DirectoryScan::side1_child_for_turn(
    const FileStatus& entry, const std::optional<FileMtimeRecord>& recorded) {
  const bool file_may_settle = recorded && recorded->mtime_ms != 0;
  const bool directory_may_enter =
      paired_.empty() && is_directory_entry(entry) && !is_repository_dir_name(entry.name);
  if (!file_may_settle && !directory_may_enter) return std::nullopt;
  return side1_child_at_hand(entry);
}

// Finds the children of the whole listing, reading block by block but answering by listing index.
// Files without a record are left out, as neither later check would accept them. `recorded` must
// have a slot for each entry.
std::vector<std::optional<DirectoryScan::ChildAtHand>> DirectoryScan::side1_children_at_hand(
    const std::vector<FileStatus>& entries, const std::vector<std::optional<FileMtimeRecord>>& recorded) {
  struct Wanted {
    NodeId id = kNoNode;
    size_t entry = 0;
    size_t index = 0;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const FileStatus& entry = entries[i];
    const bool wanted_file = is_regular_entry(entry) && recorded[i];
    if ((!wanted_file && !is_directory_entry(entry)) || is_repository_dir_name(entry.name)) continue;
    const std::optional<size_t> match = find_child_by_hash(state_.side1.entries, entry.name_hash);
    if (match) wanted.push_back(Wanted{state_.side1.entries[*match].id, i, *match});
  }
  // In node order, so that the children one block holds are read in one run.
  std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.id < b.id; });
  std::vector<std::optional<ChildAtHand>> children(entries.size());
  // Each round handles the run of children in one block. Children in blocks 2, 5, 2 are sorted to
  // 2, 2, 5, so two blocks are fetched where listing order would swap the held block three times.
  for (size_t start = 0, end = 0; start < wanted.size(); start = end) {
    const uint64_t number = node_block_of(wanted[start].id);
    end = start + 1;
    while (end < wanted.size() && node_block_of(wanted[end].id) == number) ++end;
    // A block that is not at hand leaves its children's slots empty, and the next run is still
    // tried.
    if (!hold_block_at_hand(context_.side1, held1_, number, nullptr)) continue;
    held1_.block->with_read([&](const NodeBlockData& data) {
      for (size_t k = start; k < end; ++k) {
        const Wanted& child = wanted[k];
        if (const std::optional<Node> record = named_record(data, child.id, entries[child.entry].name)) {
          children[child.entry] = ChildAtHand{child.index, child.id, *record};
        }
      }
    });
  }
  return children;
}

// Queues a directory found on both sides for `walk_clean_subdirectories`. Side 2's child must be
// the base of side 1's, and both must be plain directories with the entry's exact name; otherwise
// the entry goes back to the caller.
bool DirectoryScan::entered_directory_at_once(const FileStatus& entry, const std::optional<ChildAtHand>& child1) {
  if (!paired_.empty() || !is_directory_entry(entry) || is_repository_dir_name(entry.name)) return false;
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
  // A directory that leads back to one of its ancestors is not queued, as walking it would not
  // end. Its child is not marked as seen here.
  if (context_.ancestry.loops_back(entry.metadata, path.text())) return true;
  state_.seen[child1->index] = 1;
  // The stored names are the entry's: a child's path is the entry's wherever the side's directory is.
  ScanContext nested = nested_context(path);
  nested.side1 = ScanSide{state_.side1.handles, child_path_on(context_.side1, path, entry.name), child1->id};
  nested.side2 = ScanSide{state_.side2.handles, child_path_on(context_.side2, path, entry.name), id2};
  clean_subdirectories_.push_back(std::move(nested));
  return true;
}

// The returned view points into `lower_path_` and holds until the next call, so an entry must be
// tested and hashed before the next name is written. In `src/lib` the prefix is 8 bytes:
// `Main.cpp` gives `src/lib/main.cpp`, then `A.h` cuts back to 8 and gives `src/lib/a.h`. In the
// root the prefix is empty.
std::string_view DirectoryScan::lower_entry_path(std::string_view name) {
  // The directory's part is written once, with room for it and a name longer than most, so that the
  // buffer grows once for a listing; each entry's name then takes the place of the one before.
  if (!lower_prefix_) {
    const std::string_view directory = context_.working_path.lower();
    lower_path_.reserve(directory.size() + 1 + name.size() + kLowerNameRoom);
    lower_path_.assign(directory);
    if (!context_.working_path.is_root()) lower_path_.push_back('/');
    lower_prefix_ = lower_path_.size();
  }
  lower_path_.resize(*lower_prefix_);
  append_lower_case(lower_path_, name);
  return lower_path_;
}

// A repository without an ignore filter excludes nothing.
bool DirectoryScan::excluded_at_once(std::string_view lower_path) const {
  const FilterPairRef& filters = side1().repository->ignore_filter();
  return filters != nullptr &&
         filter_pair_match_lower(*filters, lower_path, false, context_.filter_selection) != PairMatch::None;
}

// With a name, the stored one must equal it. Without one, the stored name must at least be
// readable, so a node with an invalid name yields nothing.
std::optional<Node> DirectoryScan::record_at_hand(const ScanSide& side, HeldNodeBlock& held, NodeId id,
                                                  std::optional<std::string_view> name, const State* twin) {
  if (!hold_block_at_hand(side, held, node_block_of(id), twin)) return std::nullopt;
  return held.block->with_read([&](const NodeBlockData& data) -> std::optional<Node> {
    if (name) return named_record(data, id, *name);
    if (!child_name(data, id)) return std::nullopt;
    return data.node(node_slot_of(id));
  });
}

std::optional<Node> DirectoryScan::named_record(const NodeBlockData& data, NodeId id, std::string_view name) {
  const Node record = data.node(node_slot_of(id));
  if (!stored_name_is(data, record, name)) return std::nullopt;
  return record;
}

// Keeps one block per slot. The slot is matched by number alone, not by side, so each side needs a
// slot of its own. On failure the old block stays in place, and callers must test the result
// before they read from `held`.
bool DirectoryScan::hold_block_at_hand(const ScanSide& side, HeldNodeBlock& held, uint64_t number,
                                       const State* twin) {
  if (held.block && held.number == number) return true;
  NodeBlockRef block = node_name_block_at_hand_or_twin(*side.handles.state, twin, number);
  if (!block) return false;
  held = HeldNodeBlock{number, std::move(block)};
  return true;
}

// Compares bytes, so `Readme` does not match `README`. A name with a backslash is refused even
// when it is equal.
bool DirectoryScan::stored_name_is(const NodeBlockData& data, const Node& record, std::string_view name) {
  // Added in 64 bits so that the range check cannot be passed by wrapping: in 32 bits an offset of
  // 4294967290 plus a length of 10 would give 4. The check must come before `memcmp`, which would
  // otherwise read past the names.
  const uint64_t end = uint64_t(record.name_offset) + record.name_length;
  if (end > data.names.size() || record.name_length != name.size()) return false;
  if (std::memcmp(data.names.data() + record.name_offset, name.data(), name.size()) != 0) return false;
  return name.find('\\') == std::string_view::npos;
}

}  // namespace vesk::revision::directory_pass
