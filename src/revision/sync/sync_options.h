// What one revision sync is asked to do: the target named by the caller (or none), the switches of
// the working-tree step, and the call's own switches that sync reads (force, dry run and where
// revision lookups may go). Plain values, copied freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "revision/history/revision_spec.h"

namespace vesk::revision {

struct SyncOptions {
  std::optional<std::string> revision;  // none: sync picks the branch's local or remote latest
  bool forward_changes = false;         // local modifications are kept in place instead of refused
  bool reset = false;                   // no staged-state refusal; the target is written even when current
  std::vector<std::string> root_files;  // empty: the whole tree
  std::vector<std::string> dependency_tags;
  bool dependency_recursive = false;
  uint32_t dependency_depth_limit = 0;  // 0: no limit
  uint16_t filter_selection = 2;        // filters the state diff applies
  bool force = false;
  bool dry_run = false;
  // Other working copies on the branch the sync leaves this one on are named to the caller; a branch
  // switch does that itself once its own records are written.
  bool notify_instances = true;
  RevisionLookup lookup;
};

}  // namespace vesk::revision
