// What every step of one staging call shares: its options, the counters of the run, the run's map of
// the linked repositories it reached, and the event that reports a staged file to the caller. The
// options are plain values; counters and the link map are shared by every task of the run and safe to
// update from any of them at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node_flags.h"
#include "revision/state/state.h"

namespace vesk::revision {

template <class T>
using StageResult = Result<T, error_set::StageError>;

// What staging does when a working-tree entry and its node differ only in the case of their names.
enum class CaseChange : uint32_t { Error = 0, Keep = 1, Rename = 2 };

struct StageOptions {
  CaseChange case_change = CaseChange::Error;
  NodeFlags node_flags = 0;            // or-ed into every staged value the call writes
  std::optional<base::Id16> file_id;   // the id of a file node the call creates; none: a random one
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

// The linked repositories a staging run reached, each with its staged state and whether the run
// changed a node in it (so that the link's parent knows to store it).
struct LinkMapEntry {
  base::Id16 repository_id;
  StateRef staged;
  bool changed = false;
};

class LinkMap {
 public:
  void add(LinkMapEntry entry);
  // Sets the changed flag of every entry of `repository_id`.
  void mark_link_entries_changed(const base::Id16& repository_id);
  std::vector<LinkMapEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LinkMapEntry> entries_;
};

// Reports one staged file (event 107): its repository path, the source path of a move, the action.
void send_staged_path_event(std::string_view path, std::optional<std::string_view> source, StageAction action);

// Reports a caller's path that lies outside the working tree (event 130) with its text as given.
void send_invalid_path_event(std::string_view input);

}  // namespace vesk::revision
