// Validation of a single node name, the component of a path that one node of a revision carries.
// A valid name can never step out of its directory or split into several components. Pure.
#pragma once

#include <string_view>

#include "revision/path/path_error.h"

namespace vesk::revision {

// False for the empty name, ".", "..", and names holding "/" or a NUL byte.
bool is_valid_node_name(std::string_view name);

// `InvalidPath` carrying the name when `is_valid_node_name` refuses it.
PathResult<void> check_node_name(std::string_view name);

}  // namespace vesk::revision
