// A node reference: a node id together with the repository and the state it was taken from, so
// that it can be followed later even when it lies inside a linked repository. A plain value.
#pragma once

#include <cstdint>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct NodeRef {
  int32_t node = -1;
  base::Id16 repository_id;
  base::Address state_address;
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

// Node -1 and every other byte zero.
inline NodeRef empty_node_ref() { return NodeRef{}; }

// The repository and state the reference was taken from: the given ones when it names them (or
// no node), else the referenced repository reached through `repository` and its state opened.
asio::awaitable<StateResult<std::pair<StateRepositoryRef, StateRef>>> resolve_node_ref(
    NodeRef ref, StateRepositoryRef repository, StateRef state);

}  // namespace vesk::revision
