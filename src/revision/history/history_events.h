// The records of the events the revision lookups and the history walk send to the caller: the
// revision lookup (175), the start of a history listing (164) and one listed revision (165). Each is
// the data of a 280-byte event record, from its offset 8; their layout is part of the C interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/common.h"

namespace vesk::revision {

inline constexpr uint32_t kRevisionLookupEvent = 175;
inline constexpr uint32_t kHistoryBranchEvent = 164;
inline constexpr uint32_t kHistoryEntryEvent = 165;

struct VeskRevisionLookupEventData {
  VeskId repository;
  VeskId branch;             // the branch searched
  VeskCString signature;     // the prefix searched; absent for a number
  uint64_t revision_number;  // the number searched; 0 for a prefix
  uint8_t remote;            // the server's heads may be consulted
  uint8_t local;             // the local heads may be consulted
};
static_assert(offsetof(VeskRevisionLookupEventData, signature) == 32);
static_assert(offsetof(VeskRevisionLookupEventData, revision_number) == 48);
static_assert(offsetof(VeskRevisionLookupEventData, remote) == 56);

struct VeskRevisionHistoryBranchEventData {
  VeskId repository;
  VeskId branch;
};

struct VeskRevisionHistoryEntryEventData {
  VeskAddress revision;
  uint64_t revision_number;
  VeskAddress parent;
  VeskAddress merge_parent;  // all zero when none
};
static_assert(offsetof(VeskRevisionHistoryEntryEventData, revision_number) == 32);
static_assert(offsetof(VeskRevisionHistoryEntryEventData, merge_parent) == 72);

}  // namespace vesk::revision
