// The working-tree scan: what lies on disk below one path of the working tree compared with the
// node trees of two states, returned as `NodeChange` records with the scan's counters. Side 1 is
// the compared state and, with `track_dirty`, the one updated in memory (dirty marks, nodes of new
// entries, vanished additions taken out); side 2 is the reference. Each subdirectory is scanned by
// a task of its own, so one call runs on many workers; the calls share side 1's state, whose own
// locks guard every change. A directory entry that leads back to a directory the scan is inside of
// (a symbolic link to an ancestor) is passed over with a warning, as if it were not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"
#include "revision/path/repo_path.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state_error.h"
#include "revision/util/dir_status.h"

namespace vesk::revision {

// A working path listed ahead of its scan, with the listing slot its entries take.
struct ListedAhead {
  PathStatus status;
  base::SemaphorePermit slot;
};

// Where the context's working path is found (moving the held parent directory into it); none when
// its repository has no working tree.
std::optional<WalkLocation> walk_location_of(ScanContext& context);

// The location's status; its held parent is let go here, on the blocking thread, so that when this
// was the parent's last holder it is closed there. Blocking.
PathStatus stat_and_let_go(WalkLocation& location, const std::shared_ptr<DirectoryHolds>& holds);

// Lists the working paths of the first of `contexts` (the subdirectories of one directory, in the
// order they are to be scanned) ahead of their scans, as many as listing slots are free (waiting for
// the first) up to a bound, in a few blocking jobs behind the others that the call awaits at once, and
// hands each its status (`ScanContext::listed_ahead`). How many it listed: none with fewer than two
// contexts, whose one scan lists its path as cheaply itself.
asio::awaitable<size_t> list_subdirectories_ahead(std::span<ScanContext> contexts);

// Scans `path` (the whole repository without one; no filter test then) with the two sides at the
// nodes the path names in them, following links. A path the selected filters exclude gives an
// empty result. `linked_entries` may be null (no working-tree directory belongs to a linked
// repository). The link paths of side 2's state are collected first.
asio::awaitable<StateResult<ScanResult>> scan_filesystem_deltas(std::optional<RepoPath> path,
                                                                RepositoryRef repository1, StateRef state1,
                                                                RepositoryRef repository2, StateRef state2,
                                                                LinkedEntries linked_entries,
                                                                uint16_t filter_selection, uint8_t track_dirty);

// Scans the context's working path: as missing (nothing on disk, unreadable, or neither a regular
// file nor a directory), as a file, or as a directory with one task per subdirectory.
asio::awaitable<StateResult<ScanResult>> scan_working_tree(ScanContext context);

// The paths of the link nodes of the side's state, in link-list order.
asio::awaitable<StateResult<std::vector<std::string>>> collect_link_paths(const ScanHandles& side);

// The children of the side's node by name hash, in sibling order and unsorted, staged deletions
// left out; a file or link node stands for itself, and a side without a node has no children.
asio::awaitable<StateResult<ChildIndex>> build_child_index(const ScanSide& side);

}  // namespace vesk::revision
