// Whether a linked repository's content differs between two points (branch and revision each): the
// merge code asks it before it moves a link. A difference that cannot be computed counts as
// divergence, after a warning. Never fails.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct LinkDivergencePoints {
  base::Id16 source_branch;
  base::Address source_revision;
  base::Id16 current_branch;
  base::Address current_revision;
};

asio::awaitable<bool> link_has_content_divergence(RepositoryRef linked, LinkDivergencePoints points);

}  // namespace vesk::revision
