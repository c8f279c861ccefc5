// The records of the events the revision query operations send to the caller: the revision's
// information (160) and one changed path of it (161), one difference between two revisions (162),
// and the revision a find found (163). Each is the data of a 280-byte event record, from its offset
// 8; their layout is part of the C interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/common.h"

namespace vesk::api {

inline constexpr uint32_t kRevisionInfoEvent = 160;
inline constexpr uint32_t kRevisionInfoNodeEvent = 161;
inline constexpr uint32_t kRevisionDiffEvent = 162;
inline constexpr uint32_t kRevisionFindEvent = 163;

struct VeskRevisionInfoEventData {
  VeskId repository;
  VeskAddress revision;
  uint64_t revision_number;
  VeskAddress parent;        // all zero for a first revision
  VeskAddress merge_parent;  // all zero when the revision is no merge
};
static_assert(offsetof(VeskRevisionInfoEventData, revision_number) == 48);
static_assert(offsetof(VeskRevisionInfoEventData, merge_parent) == 88);

struct VeskRevisionInfoNodeEventData {
  VeskCString path;
  uint64_t size;
  uint32_t action;  // 1 add, 2 delete, 3 move, 4 copy; 0 for anything else
  uint8_t modified;
  uint8_t merged;
  uint8_t is_file;
};
static_assert(offsetof(VeskRevisionInfoNodeEventData, action) == 24);
static_assert(offsetof(VeskRevisionInfoNodeEventData, is_file) == 30);

struct VeskRevisionDiffChangeEventData {
  VeskCString path;
  uint32_t action;  // 0 keep, 1 add, 2 delete, 3 move, 4 copy
  uint8_t source_is_file;
  uint8_t target_is_file;
  VeskAddress source_address;
  VeskId source_id;
  VeskAddress target_address;
  VeskId target_id;
};
static_assert(offsetof(VeskRevisionDiffChangeEventData, source_address) == 22);
static_assert(offsetof(VeskRevisionDiffChangeEventData, target_id) == 102);

struct VeskRevisionFindEventData {
  VeskAddress revision;  // all zero when the search failed
};

}  // namespace vesk::api
