// The layers' part of a branch switch: every layer repository of the working copy gets a branch of
// the switched branch's id (created from the layer's current revision when it lacks one, under
// another name when the name is taken there), and each layer's files move to that branch's revision
// for the switched-to main revision. Layers are handled one after another in the order of
// `layer.toml`, inside the switch's task; the caller holds the repository's write token.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct LayerBranchSwitch {
  base::Id16 branch;     // the switched branch
  std::string name;      // its name
  base::Address target;  // the main revision switched to
  bool reset = false;
  bool force = false;    // staged layer states are dropped instead of refused
};

// A layer with a staged state of its own fails the switch without `force` ("Layer has uncommitted
// staged changes, commit or use --force"); the layers before it stay switched. A layer whose branch
// cannot be created, that has no revision on the branch or whose files cannot be moved is logged and
// left as it was. Each moved layer's new revision is recorded in `layer.toml` as soon as its files
// are written.
asio::awaitable<Result<void, error_set::CallError>> switch_branch_in_layers(RepositoryRef repository,
                                                                            LayerBranchSwitch request);

}  // namespace vesk::revision
