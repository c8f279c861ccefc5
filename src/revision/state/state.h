// The in-memory revision state: its header, and a body in which the tree, the node blocks and the
// file-metadata blocks are loaded on demand and changed in place. Shared by every task working on
// the revision. Two blocking reader-writer locks divide it (`header_mutex` guards `header`,
// `body_mutex` guards `body`); they are held only around copies and updates, never across a
// suspension point and never together. The four one-permit semaphores make the loads single-flight.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/runtime/semaphore.h"
#include "base/types/typed_bytes.h"
#include "revision/node/name_table.h"
#include "revision/node/node_block.h"
#include "revision/state/file_metadata_block.h"
#include "revision/state/link_records.h"
#include "revision/state/recent_node_blocks.h"
#include "revision/state/state_header.h"
#include "revision/state/state_object_store.h"
#include "revision/state/state_tree.h"

namespace vesk::revision {

// The stored addresses of two states' blocks of one number that hold alike nodes: this state's own
// and the other's.
struct AlikeNodeBlocks {
  base::Address own;
  base::Address other;
};

class State;

struct StateBody {
  std::optional<StateTree> tree;
  std::vector<std::weak_ptr<NodeBlock>> node_blocks;
  std::vector<std::pair<NodeBlockRef, uint64_t>> dirty_node_blocks;
  RecentNodeBlocks recent_node_blocks;
  std::vector<std::weak_ptr<FileMetadataBlock>> file_metadata_blocks;
  std::vector<std::pair<FileMetadataBlockRef, uint64_t>> dirty_file_metadata_blocks;
  std::optional<std::vector<LinkEntry>> link_list;
  SharedBytes node_block_list_bytes;
  // Changed blocks written ahead of the state's store, by number, with their new addresses: they
  // win over the node block list cache until the next store writes a list that holds them.
  std::unordered_map<uint64_t, base::Address> node_blocks_stored_ahead;
  // Blocks, by number, found to hold what another state's stored block holds, but for the marks of
  // the working tree (`note_node_blocks_alike`): the note holds while both are stored where they were.
  std::unordered_map<uint64_t, AlikeNodeBlocks> node_blocks_alike;
  SharedBytes file_metadata_block_list_bytes;
  // The state that shares this state's stored blocks during a scan of the two (`give_blocks_before_change`).
  std::weak_ptr<State> gives_blocks_to;
  base::Address address;
  NameTableRef name_table;
  bool needs_upgrade = false;
};

class State {
 public:
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  mutable std::shared_mutex header_mutex;
  StateHeader header;
  mutable std::shared_mutex body_mutex;
  StateBody body;

  base::Semaphore name_table_gate{1};
  base::Semaphore node_creation_gate{1};
  base::Semaphore node_block_list_gate{1};
  base::Semaphore file_metadata_block_list_gate{1};
};

using StateRef = std::shared_ptr<State>;

// An all-zero header, no tree, empty tables and lists, zero address.
StateRef new_empty_state();

// "State(<64 hex digits of its address>)".
std::string state_debug_text(const State& state);

// Header accessors; each takes the header lock for its copy or update only.
uint64_t state_revision_number(const State& state);
void set_state_revision_number(State& state, uint64_t number);
base::Address state_parent(const State& state);
void set_state_parent(State& state, const base::Address& parent);
base::Address state_merge_parent(const State& state);
void set_state_merge_parent(State& state, const base::Address& parent);
std::pair<base::Address, base::Address> state_parents(const State& state);
base::Address state_metadata_address(const State& state);
void set_state_metadata_address(State& state, const base::Address& address);
base::Address state_link_merge_address(const State& state);
void set_state_link_merge_address(State& state, const base::Address& address);
void clear_state_link_merge_address(State& state);
bool state_header_is_dirty(const State& state);
void mark_state_header_dirty(State& state);
bool state_has_conflicts(const State& state);
bool state_is_merge(const State& state);
bool state_is_cherry_pick(const State& state);
bool state_has_merge_in_progress(const State& state);
void mark_state_merge_conflicted(State& state);
void mark_state_cherry_pick_conflicted(State& state);
void mark_state_revert_conflicted(State& state);
void mark_state_cherry_pick(State& state);
void mark_state_revert(State& state);
void clear_state_merge_flags(State& state);
StateHeader copy_state_header(const State& state);

// The address the state was read from or last stored to (under the body lock).
base::Address revision_state_address(const State& state);

}  // namespace vesk::revision
