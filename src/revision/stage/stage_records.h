// What every step of one staging call shares: its options, the counters of the run, the run's map of
// the links into linked repositories it entered, and the event that reports a staged file to the caller. The
// options are plain values; counters and the link map are shared by every task of the run and safe to
// update from any of them at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <utility>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

template <class T>
using StageResult = Result<T, error_set::StageError>;

// What staging does when a working-tree entry and its node differ only in the case of their names.
enum class CaseChange : uint32_t { Error = 0, Keep = 1, Rename = 2 };

struct StageOptions {
  CaseChange case_change = CaseChange::Error;
  NodeFlags node_flags = 0;            // or-ed into every staged value the call writes
  std::optional<base::Id16> file_id{}; // the id of a file node the call creates; none: a random one
  bool no_children = false;            // stage the named path only
  bool scan = false;
};

// The action index shared by counters and events.
enum class StageAction : uint32_t { Modify = 0, Add = 1, Delete = 2, Move = 3, Copy = 4 };

// Sixteen counters: directories and files by action (five each), links by action (modify, add,
// delete), directories visited, files visited, directory walks in progress.
class StageCounters {
 public:
  void add_directory(StageAction action) { bump(static_cast<size_t>(action)); }
  void add_file(StageAction action) { bump(5 + static_cast<size_t>(action)); }
  void add_link(StageAction action) { bump(10 + static_cast<size_t>(action)); }
  void visit_directory() { bump(13); }
  void visit_file() { bump(14); }
  void begin_walk() { bump(15); }
  void end_walk() { counters_[15].fetch_sub(1, std::memory_order_relaxed); }

  std::array<uint64_t, 16> snapshot() const {
    std::array<uint64_t, 16> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = counters_[i].load(std::memory_order_relaxed);
    return out;
  }

 private:
  void bump(size_t index) { counters_[index].fetch_add(1, std::memory_order_relaxed); }
  std::array<std::atomic<uint64_t>, 16> counters_{};
};

// The links into linked repositories that one stage or unstage call entered, and whether the call
// changed anything inside each linked repository. The walks register each link they enter and flag
// the linked repository when they change one of its nodes; after every walk has ended the operation
// stores the flagged linked states and re-points their links. Safe to use from many tasks at once:
// the entries are spread over shards, each with its own lock, and no call holds two shard locks.
struct LinkParentEntry {
  RepoPath link_path;         // the link node's path in the parent repository
  StateRef linked_state;      // the linked repository's staged state the walks change
  base::Id16 linked_id;       // the linked repository, also the link's id in the parent's link list
  base::Id16 parent_id;       // the repository that holds the link node
  NodeId link_node = kNoNode; // the link node in the parent's state

  // The state handle takes no part: two entries for one link are equal whichever state they carry.
  bool same_link(const LinkParentEntry& other) const;
};

class LinkParentMap {
 public:
  // Adds `entry` unflagged unless an equal entry is present; that one keeps its state and its flag,
  // so a change made through an earlier entry into the same link is not forgotten. An entry of a
  // repository the map already holds takes that entry's state. The state the caller is to change:
  // every walk into one linked repository during a call shares one state.
  StateRef register_link_parent(LinkParentEntry entry);
  // Flags every entry whose linked repository is `repository_id`; nothing when none is.
  void mark_link_parent_changed(const base::Id16& repository_id);
  bool any_link_parent_changed() const;
  std::vector<LinkParentEntry> collect_changed_link_parents() const;
  // The first entry of the linked repository `repository_id`, flagged or not.
  std::optional<LinkParentEntry> find_link_parent(const base::Id16& repository_id) const;

 private:
  static constexpr size_t kShards = 8;
  struct Shard {
    mutable std::shared_mutex lock;
    std::vector<std::pair<LinkParentEntry, bool>> entries;
  };
  // All entries of one linked repository share a shard, so registering picks their state atomically.
  static size_t shard_of(const base::Id16& linked_id);
  std::array<Shard, kShards> shards_;
};

// The linked state the run shares for the link `entry` names: the one `map` holds for its linked
// repository already, else the state at `address`, loaded from `states`; either way the link is
// registered. Loading fails as `deserialize_state` does.
asio::awaitable<StateResult<StateRef>> share_linked_state(LinkParentMap& map, LinkParentEntry entry,
                                                          StateRepository& states, base::Address address);

// Reports one staged file (event 107): its repository path, the source path of a move, the action.
void send_staged_path_event(std::string_view path, std::optional<std::string_view> source, StageAction action);

// Reports a caller's path that lies outside the working tree (event 130) with its text as given.
void send_invalid_path_event(std::string_view input);

}  // namespace vesk::revision
