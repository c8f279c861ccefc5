// Moving a link to another revision of its linked repository: the revision a pin names, or without
// a pin the latest revision of the link's branch on the server. The link node and its entry are
// staged at the new revision, the files below the link path are brought to it, and the staged state
// and anchor are stored before event 118 (action updated) reaches the caller. A link that is staged
// already is refused, and so, when other changes are staged, is one with local changes in its
// directory. Needs the repository's write token, held by the caller for the whole update.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/link/link_errors.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// A link already at the target revision on its branch sends event 118 with zero branch and revision
// and changes nothing.
asio::awaitable<LinkResult<void>> update_link(RepositoryRef repository, RepoPath link_path,
                                              std::optional<std::string> pin);

}  // namespace vesk::revision
