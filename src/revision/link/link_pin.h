// A link's pin: a revision specifier of the linked repository, turned into the revision it names and
// the branch that revision was committed on. Link add and link update use it.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "base/types/typed_bytes.h"
#include "revision/link/link_errors.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct LinkPin {
  base::Address revision;
  base::Id16 branch;  // the "branch" of the revision's metadata; zero when it has none
};

// Resolves `pin` in `linked` with the running call's lookup settings.
asio::awaitable<LinkResult<LinkPin>> resolve_link_pin(std::string pin, RepositoryRef linked);

}  // namespace vesk::revision
