// The scan of one working-tree directory against the directory's node on both sides: the listed
// entries are paired with side-1 children by case-folded name hash and each
// finding is handed to the per-entry steps; then the side-1 children no entry matched are reported
// missing, the unmatched entries are handled as new, and every subdirectory, linked directory and
// new directory is scanned by a task of its own, joined before the scan returns, except the last
// one met, which the directory's own task scans once the others are started; their listings are
// taken ahead, a few at a time, by blocking jobs the directory's task awaits together. Runs in one
// task; the subdirectory scans return their own records, which it appends after those of the
// directory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/join_set.h"
#include "base/runtime/semaphore.h"
#include "revision/diff/diff_sink.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state_error.h"
#include "revision/util/dir_status.h"

namespace vesk::revision {

using ScanTasks = base::JoinSet<StateResult<ScanResult>>;

// The caller's parts of a directory scan: the two indexes sorted by name hash, one seen flag per
// side-1 index entry (all clear at the start), the join set the caller drains when the scan
// fails, the list sink of the changes, the counters and the side-1 additions to discard, the
// directory's listing slot (of `ScanContext::listing_slots`), given back once every entry is taken,
// and the directory held open for its subdirectories (may be null), handed to each of their scans
// and let go once every one of them has been started. `blocks_shared`: the sides are two states
// whose blocks holding the directory and its children were the same when the indexes were built
// (side 2's index is side 1's), so that a child's content address and kind read on side 1 are side
// 2's too; only its marks may have changed on side 1 since.
struct DirectoryScanState {
  const ChildIndex& side1;
  const ChildIndex& side2;
  std::vector<uint8_t>& seen;
  ScanTasks& tasks;
  DiffSink& changes;
  ScanCounters& counters;
  std::vector<NodeId>& discard_nodes;
  base::SemaphorePermit& listing_slot;
  HeldDirectory& directory;
  bool blocks_shared = false;
};

// `entries` is the directory's listing, taken in order and released with the listing slot. The
// first failure ends the scan at once; what was reported and changed before it stays.
asio::awaitable<StateResult<void>> scan_directory(const ScanContext& context, std::vector<FileStatus> entries,
                                                  DirectoryScanState state);

// What `settle_directory_at_once` gives: the subdirectories to walk in turn, and the directory's own
// changes and counters.
struct SettledAtOnce {
  std::vector<ScanContext> below;
  ScanResult result;
};

// For the walk of clean subtrees, without an await: the listed directory of `context` (its
// ancestry entered) settled at once against both sides' indexes, as `scan_directory` would settle
// it when every entry is an unchanged file, a file found modified by its size or its hash (a few of
// them, their nodes marked with `track_dirty`), a plain subdirectory both sides share (its record in
// memory), or one the scan passes over, and every side-1 child was listed. None when anything needs
// the full scan, which then starts over from the listing.
std::optional<SettledAtOnce> settle_directory_at_once(const ScanContext& context, const std::vector<FileStatus>& entries,
                                                      const ChildIndex& side1, const ChildIndex& side2,
                                                      bool blocks_shared, HeldDirectory directory);

// The position of the last index entry with `name_hash` (the index sorted by hash); none without.
std::optional<size_t> find_child_by_hash(const std::vector<NodeEntry>& entries, uint64_t name_hash);

}  // namespace vesk::revision
