// Adding a link: a directory of another repository mounted at a new, empty directory of this one.
// The request is checked (not the repository itself, a directory of the linked revision, a free and
// empty mount path outside any link), the link's branch and revision are chosen, the link node and
// its link-list entry are staged, the linked files are written into the mount directory (framed by
// events 132 and 134), and the staged state and anchor are stored before event 118 (action added)
// reaches the caller. Needs the linked repository's server and the host's write token. A failure
// after the directories were made leaves them and the fetched files, but no stored staged state.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/link/link_errors.h"
#include "revision/path/repo_path.h"
#include "revision/repository/create_repository.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct LinkAddRequest {
  RepositoryRef repository;  // the host
  std::string link;          // the linked repository's URL or id
  RepoPath link_path;        // where the link is mounted
  RepoPath source_path;      // the mounted directory of the linked repository; empty: its root
  std::optional<std::string> pin;
  bool disable_branching = false;
  RepositoryServerOpener open_server;  // reaches the catalogue that resolves `link`
};

asio::awaitable<LinkResult<void>> add_link(LinkAddRequest request);

}  // namespace vesk::revision
