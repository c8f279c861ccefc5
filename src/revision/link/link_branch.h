// Which branch of the linked repository a new link follows and which revision it mounts. With
// branching disabled the link keeps to the pinned revision's own branch, or to the linked
// repository's default branch at its latest revision; with branching it follows the host's current
// branch through a branch of the same id in the linked repository (the link branch, made on the
// server from the default branch's latest revision when missing), at the pinned revision or at the
// link branch's latest one. Needs the linked repository's server.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/link/link_errors.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct LinkBranchChoice {
  base::Id16 branch;
  base::Address revision;
};

struct LinkBranchRequest {
  RepositoryRef host;
  base::Id16 host_branch;  // the host's current branch
  RepositoryRef linked;
  RemoteConnectionRef connection;  // the linked repository's
  std::optional<std::string> pin;
  bool disable_branching = false;
};

asio::awaitable<LinkResult<LinkBranchChoice>> choose_link_branch(LinkBranchRequest request);

// Creates the link branch for `request.host_branch` on the linked repository's server, named after
// the host branch (with "-" and the id appended when the name is taken there) and carrying its
// category; its start is the linked default branch's latest revision, which is returned.
asio::awaitable<LinkResult<base::Address>> create_link_branch(const LinkBranchRequest& request);

}  // namespace vesk::revision
