// The two values of a node record that a change side carries, read from a state without the node
// and change headers, so that callers holding only forward declarations can use it. Reads only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"

namespace vesk::revision {

class State;
class StateRepository;

struct NodeRecordProbe {
  base::AddressWithId address;
  uint16_t flags = 0;
};

// None when the node cannot be read.
asio::awaitable<std::optional<NodeRecordProbe>> probe_node_record(std::shared_ptr<State> state,
                                                                  StateRepository& repository,
                                                                  uint32_t node);

}  // namespace vesk::revision
