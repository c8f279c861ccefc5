// Validation of a single node name, the component of a path that one node of a revision carries.
// Two checks: the one every stored name passes when it is read, and the stricter one a name passes
// before it is joined to a path, which guarantees that the joined path names an entry of the parent
// directory and nothing else. Pure.
#pragma once

#include <cstdint>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

// False for the empty name, ".", "..", and names holding "/" or a NUL byte: a valid name can never
// step out of its directory, address the directory itself or split into several components.
bool is_valid_node_name(std::string_view name);

// The check of a stored name when it is read: "..", a name whose first byte is 0 and a name holding
// "/" or "\" fail with `InvalidArguments` "invalid node name: {}". The empty name (the root's) and
// "." pass; the join refuses them.
Result<void, error_set::SizeError> check_node_name(std::string_view name);

// The check of the name of `node` before it becomes a path component: an `Internal` error naming
// the node and the name unless `is_valid_node_name` holds and `check_node_name` passes.
Result<void, error_set::SizeError> check_child_name(std::string_view name, uint32_t node);

}  // namespace vesk::revision
