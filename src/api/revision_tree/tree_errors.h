// Two errors of the revision-tree operations: the node path of a node without a name, and the
// mapping of a failed state read into the load operation's error set. Pure; thread-safe.
#pragma once

#include <source_location>

#include "error_set/sets.h"
#include "error_set/trace.h"

namespace vesk::api {

inline constexpr std::string_view kUnnamedNodeReason = "node id does not resolve to a named node";

// `InvalidArguments` of set S: a node other than the root whose path came out empty.
template <class S>
error_set::Traced<S> node_path_unnamed_error(std::source_location where = std::source_location::current()) {
  return error_set::new_traced<S>(error_set::InvalidArguments{std::string(kUnnamedNodeReason)}, where);
}

// Not found, payload not found and address not found keep their kind and trace; anything else
// becomes `Internal` with the whole state error as its source and a new frame "State::deserialize".
error_set::Traced<error_set::TreeLoadError> map_state_error_to_tree_load_error(
    error_set::Traced<error_set::StateError> error, std::source_location where = std::source_location::current());

}  // namespace vesk::api
