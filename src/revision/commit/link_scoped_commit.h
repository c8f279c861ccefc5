// Committing one linked repository on its own: the staged changes inside the link at a path of the
// repository become a revision of the linked repository (on the link's branch, with the request's
// message), and the link's pin in the repository's staged state moves to that revision, so that a
// later commit of the repository records the new pin. The repository's own revision is untouched.
// A link inside other linked repositories is pinned in the staged state of the repository that
// holds it, which is stored as that repository's staged state and pinned in turn by the link above
// it, up to the repository's own link; those enclosing repositories are not committed.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/commit/commit_request.h"
#include "revision/commit/revision_metadata.h"

namespace vesk::revision {

// The linked repository's new revision. `request.link` names the link's path.
asio::awaitable<CommitResult<base::Address>> commit_one_link(CommitRequest request, MetadataArrays arrays);

}  // namespace vesk::revision
