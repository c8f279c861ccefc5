// The layer operations on an opened repository, apart from the call frame that opens and releases
// it: the engine operation run and its outcome as the call's result. Run inside the call's task
// context.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

asio::awaitable<CallOutcome> list_repository_layers(revision::RepositoryRef repository);

struct LayerRemoveArguments {
  std::string target_path;        // working-tree path of the layer's directory
  std::string source_repository;  // the source repository's id in hexadecimal; empty: none given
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
// A source repository given as 32 hexadecimal digits (not all zero) is taken as its id; any other
// text is looked up by name through the repository's server.
asio::awaitable<CallOutcome> add_repository_layer(revision::RepositoryRef repository, LayerAddArguments arguments);

}  // namespace vesk::api
