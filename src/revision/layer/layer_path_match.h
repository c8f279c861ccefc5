// Which layer a repository path of this working tree belongs to: a path inside a layer's target
// directory is that layer's, a path above target directories contains those layers, any other path
// is this repository's alone (pure; byte-wise and case-sensitive on the path as written). And the
// paths that stay the host repository's even inside a layer's directory: every path its current or
// staged state names (a staged deletion included), the paths of the states an operation is moving
// it to, and the repository directory; a layer pass leaves each of them to the host, even where the
// layer's own revision names the same path (read-only; one value is asked from one task at a time).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct InLayer {
  size_t index = 0;
  std::string relative;  // below the target directory; empty for the target directory itself
  friend bool operator==(const InLayer&, const InLayer&) = default;
};

struct ContainsLayers {
  std::vector<size_t> indexes;  // in configuration order
  friend bool operator==(const ContainsLayers&, const ContainsLayers&) = default;
};

struct NoLayer {
  friend bool operator==(const NoLayer&, const NoLayer&) = default;
};

using LayerPathMatch = std::variant<InLayer, ContainsLayers, NoLayer>;

// `path` against the layers' target directories `targets` (configuration order; empty targets are
// skipped: a layer at the root takes no path). The root contains every other layer; the first target
// the path lies in wins.
LayerPathMatch match_layer_path(std::string_view path, const std::vector<std::string>& targets);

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
