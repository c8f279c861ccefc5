// Reporting a dependency edge to the caller while a walk follows it (event 136): the path of the
// file whose list was read, the path of the file the entry points to and the entry's tags. An edge
// whose paths cannot be built is followed without a report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/node/node_id.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// The repository path of `node` in `state`; nothing when it cannot be built.
asio::awaitable<std::optional<std::string>> dependency_node_path(RepositoryRef repository, StateRef state,
                                                                 NodeId node);

// Sends event 136; the texts live as long as the event.
void send_dependency_edge(std::string file, std::string dependency, std::vector<std::string> tags);

}  // namespace vesk::revision
