// The paths of a layer's working tree that belong to the host repository, the one that holds the
// layer: every path its current or staged state names (a staged deletion included), the paths of
// the states an operation is moving it to, and the repository directory. A layer pass leaves each
// of them to the host, even where the layer's own revision names the same path. Read-only; one
// value may be asked from one task at a time.
#pragma once

#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

class HostPaths {
 public:
  // The host's current and staged states, read through its anchors, and `moving_to`, the states a
  // running sync or switch brings the host to. Fails as loading the two states does.
  static asio::awaitable<StateResult<HostPaths>> load(RepositoryRef host, std::vector<StateRef> moving_to);

  // Whether `path` lies in the repository directory or names a node of one of the host's states
  // (following the host's links). A failed lookup is returned, never taken as an answer.
  asio::awaitable<StateResult<bool>> holds(const RepoPath& path) const;

 private:
  HostPaths(StateRepositoryRef states, std::vector<StateRef> held) : states_(std::move(states)), held_(std::move(held)) {}

  StateRepositoryRef states_;
  std::vector<StateRef> held_;
};

// Whether `state` has a node at `path` (following its links); only "not found" is taken as no.
asio::awaitable<StateResult<bool>> state_names_path(StateRef state, StateRepository& states, const RepoPath& path);

// The warning with which a layer pass leaves a path it also holds to the host.
void warn_path_left_to_host(std::string_view path);

}  // namespace vesk::revision
