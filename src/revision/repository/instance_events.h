// What a working copy tells its caller about the other working copies of its repository: one
// "repository instance" event (type 143) per instance listed or pruned, and one "instances on a
// branch" event (type 12) after an operation moved this working copy onto a branch that others
// stand on too. Texts and lists in the records point into buffers the event owns until the caller
// has seen it. Safe from any task; nothing here writes a store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/repository/instance_registry.h"
#include "vesk/common.h"
#include "vesk/events.h"

namespace vesk::revision {

inline constexpr uint32_t kRepositoryInstanceEvent = VESK_EVENT_REPOSITORY_INSTANCE;
inline constexpr uint32_t kBranchInstancesEvent = VESK_EVENT_INSTANCE;
static_assert(kRepositoryInstanceEvent == 143 && kBranchInstancesEvent == 12);

// One instance as its type-143 event describes it.
struct InstanceReport {
  InstanceRecord record;
  base::Id16 branch;        // zero when "anchor-current-branch" is not set or cannot be read
  std::string branch_name;  // empty when there is no branch or its records cannot be read
  base::Address current;    // zero when "anchor-current" is not set or cannot be read
  bool stale = false;
};

// Reads the instance's current branch, the branch's name and its current state address; whatever
// cannot be read stays empty. `stale` is left false.
asio::awaitable<InstanceReport> describe_instance(RepositoryRef context, InstanceRecord record);

void send_repository_instance_event(const InstanceReport& report);

// The instance list: one type-143 event per listed record, its stale flag from
// `instance_path_missing`; changes nothing. Returns the number of events sent; a failed listing
// fails with "failed to list instances".
asio::awaitable<InstanceResult<size_t>> report_instances(RepositoryRef context);

// After this working copy moved onto `branch`: sends one type-12 event naming the other instances
// whose path exists and whose current branch is `branch`, or nothing when there are none. Never
// fails; a failed listing sends nothing.
asio::awaitable<void> notify_instances_on_branch(RepositoryRef context, base::Id16 branch);

}  // namespace vesk::revision
