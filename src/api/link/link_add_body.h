// Link add on an opened repository, apart from the call frame: the caller's record copied into
// owned values, the working-tree link path and the linked repository's source path made repository
// paths, then the engine's link add with the catalogue it resolves the link text through.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "revision/repository/create_repository.h"
#include "revision/repository/repository_context.h"
#include "vesk/vesk.h"

namespace vesk::api {

struct LinkAddInput {
  std::string link;         // byte for byte as given
  std::string link_path;    // a working-tree path
  std::string source_path;  // empty, "/" or "\": the linked repository's root
  std::optional<std::string> pin;  // none when given empty
  bool disable_branching = false;  // any non-zero byte
};

LinkAddInput link_add_input(const VeskLinkAddArgs& args);

asio::awaitable<CallOutcome> add_repository_link(revision::RepositoryRef repository, LinkAddInput input,
                                                 revision::RepositoryServerOpener open_server);

}  // namespace vesk::api
