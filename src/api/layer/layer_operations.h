// The layer operations on an opened repository, apart from the call frame that opens and releases
// it: the engine operation run and its outcome as the call's result. Run inside the call's task
// context.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

// The layer's target: `target_path` below the working-tree root as a repository path.
revision::LayerResult<revision::RepoPath> layer_target_path(const revision::RepositoryContext& repository,
                                                            const std::string& target_path);
// A source repository given as 32 hexadecimal digits (not all zero) is its id; any other text is
// looked up by name through the repository's server.
asio::awaitable<revision::LayerResult<base::Id16>> layer_source_repository_id(const revision::RepositoryRef& repository,
                                                                              std::string text);

asio::awaitable<CallOutcome> list_repository_layers(revision::RepositoryRef repository);

struct LayerRemoveArguments {
  std::string target_path;        // working-tree path of the layer's directory
  std::string source_repository;  // the source repository's id in hexadecimal, else its name; empty: none given
  bool purge = false;
  bool force = false;
};
asio::awaitable<CallOutcome> remove_repository_layer(revision::RepositoryRef repository,
                                                     LayerRemoveArguments arguments);

struct LayerAddArguments {
  std::string target_path;        // working-tree path of the layer's directory
  std::string source_repository;  // the source repository's id in hexadecimal, else its name
  std::string source_path;        // the directory of the source repository, as a repository path
  std::string metadata;           // the revision metadata key linking the histories; empty: none
};
asio::awaitable<CallOutcome> add_repository_layer(revision::RepositoryRef repository, LayerAddArguments arguments);

}  // namespace vesk::api
