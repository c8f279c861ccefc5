// The values a working-tree scan is made of: the two sides it compares (side 1 is compared and, with
// `track_dirty`, updated; side 2 is the reference), the arguments handed down to every directory, the
// counters and changes it returns, the per-side child index a directory is matched against, and the
// per-entry classification and context handed to the scan add. Plain values; the shared handles they
// hold may cross tasks, and the counters are only ever changed by atomic additions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revision/change/node_change.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/node_children.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"
#include "revision/util/dir_status.h"
#include "revision/util/walk_ancestry.h"

namespace vesk::base {
class Semaphore;
}  // namespace vesk::base

namespace vesk::revision {

class MtimesLoaded;
struct ListedAhead;

// A repository and one of its states as a scan uses them. `states` is the state code's view of
// `repository`, made once per side so that per-entry steps do not build it again.
struct ScanHandles {
  RepositoryRef repository;
  StateRef state;
  StateRepositoryRef states;
};

ScanHandles make_scan_handles(RepositoryRef repository, StateRef state);

// One side of a scan: the node at `path` of the side's state; kNoNode when the side has none there.
struct ScanSide {
  ScanHandles handles;
  RepoPath path;
  NodeId node = kNoNode;
};

// A working-tree directory that belongs to a linked repository: its path text, and the linked
// repository's state with the node that the directory stands for.
struct LinkedEntry {
  std::string path;
  ScanHandles handles;
  NodeId node = kNoNode;
};

using LinkedEntries = std::shared_ptr<const std::vector<LinkedEntry>>;
// The path texts of the link nodes of side 2's state.
using LinkPaths = std::shared_ptr<const std::vector<std::string>>;

// `track_dirty` bit 0: the scan records what it finds in side 1.
inline constexpr uint8_t kTrackDirty = 0x1;

struct ScanContext {
  ScanSide side1;
  ScanSide side2;
  RepoPath working_path;  // relative to the working-tree root; empty is the root
  LinkedEntries linked_entries;
  LinkPaths link_paths;
  uint16_t filter_selection = 0;  // bit 0 the ignore filter, bit 1 the view filter
  uint8_t track_dirty = 0;
  WalkAncestry ancestry;  // the directories on disk the scan is inside of, the working path's included
  // Bounds the directories whose listed entries are held at once (listed and not yet all paired),
  // shared by every directory of one scan: the listings run ahead of the comparison, and without a
  // bound a scan of a large tree holds nearly every entry of the tree at its peak. Null: no bound.
  std::shared_ptr<base::Semaphore> listing_slots;
  // The directories the scan may hold open for their subdirectories, shared by every directory of
  // one scan; null: none is held, and every directory is opened by its full path.
  std::shared_ptr<DirectoryHolds> directory_holds;
  // The directory the working path lies in, when its scan holds it open: the working path is then
  // opened by its name in it. Let go as soon as the working path has been opened.
  HeldDirectory parent_directory;
  // Raised once side 1's modification-time records are in memory, when a scan of the whole tree
  // loads them beside its walk: a directory waits for it before it looks up its files' records.
  // Null: nothing to wait for.
  std::shared_ptr<MtimesLoaded> mtimes_loaded;
  // The working path's status and the listing slot it holds, when the scan of the directory the
  // path lies in listed it ahead: the scan then starts from it instead of listing the path itself.
  std::shared_ptr<ListedAhead> listed_ahead;
};

// The state side 2 of the scan copies the node blocks it shares with side 1 from, when it has not
// read them itself: side 1's, when that is another state of the same repository; null otherwise.
const State* side2_twin(const ScanContext& context);

// Whether `theirs`, another state's record of the plain directory whose record is `mine`, lets both
// states share one listing of its children (when every block holding a child is alike in both): a
// plain directory too, with the same first child; the two may differ in their marks alone.
bool lists_children_alike(const Node& mine, const Node& theirs);

// What a scan counted. The fields are plain so that results can be moved and summed; while a scan
// runs they are changed only through the atomic helpers below, which need no ordering.
struct ScanCounters {
  uint64_t added = 0;
  uint64_t reserved = 0;  // no scan step changes it; it stays zero
  uint64_t unchanged = 0;
  uint64_t modified = 0;

  void count_added() { bump(added, 1); }
  void count_unchanged() { bump(unchanged, 1); }
  void count_modified() { bump(modified, 1); }
  // Adds a finished subdirectory scan's counters.
  void add(const ScanCounters& other) {
    bump(added, other.added);
    bump(reserved, other.reserved);
    bump(unchanged, other.unchanged);
    bump(modified, other.modified);
  }

 private:
  static void bump(uint64_t& counter, uint64_t amount) {
    std::atomic_ref<uint64_t>(counter).fetch_add(amount, std::memory_order_relaxed);
  }
};

struct ScanResult {
  std::vector<NodeChange> changes;  // in the order they were produced
  ScanCounters counters;
};

// One side's children of a node, sorted by case-folded name hash before use.
struct ChildIndex {
  ScanHandles handles;
  std::vector<NodeEntry> entries;
};

// One working-tree entry compared with its side-1 node.
enum class EntryOutcome : uint8_t {
  Unchanged = 0,      // same content, or a non-file entry suiting a non-file node
  Modified = 1,       // a regular file with a File node whose content changed
  Added = 2,          // no side-1 node
  BecameFile = 3,     // a regular file whose node is a directory or a link
  NoLongerFile = 4,   // an entry that is not a regular file and does not suit its node
};

// The side-1 context of one working-tree entry, filled by the caller of the scan add.
struct ScanEntryContext {
  std::optional<Node> record;     // the entry's side-1 node as read; absent for a new entry
  std::optional<NodeId> parent;   // the directory under which a new node is created, when known
  ScanHandles handles;            // side 1
  NodeId node = kNoNode;          // the entry's side-1 node
  uint8_t track_dirty = 0;
};

}  // namespace vesk::revision
