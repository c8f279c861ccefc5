// A branch's protection: the one-byte "protect" flag of its metadata record, which keeps the branch
// from being archived. With a live server connection the flag is changed in the server's copy of
// the record, as a branch metadata set changes it; without one only the local record changes. Safe
// from any task; writes need the context's write token.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The event types sent after a successful change: data is the branch name as a `VeskCString`.
inline constexpr uint32_t kBranchProtectedEvent = 64;
inline constexpr uint32_t kBranchUnprotectedEvent = 79;

// Applies parallel lists of keys, values and value types to a branch's metadata on the server (the
// server's record replaced by compare-and-swap, the new address recorded locally).
using BranchMetadataSetter = std::function<asio::awaitable<BranchResult<void>>(
    RepositoryRef repository, base::Id16 branch, std::vector<std::string> keys,
    std::vector<std::vector<uint8_t>> values, std::vector<uint8_t> types)>;

// Replaces the setter the connected path uses (a server without the metadata service, a test);
// empty restores the branch metadata set of the metadata component.
void install_branch_metadata_setter(BranchMetadataSetter setter);

// Sets or clears the flag of `branch`, then reads the branch's name back from its metadata and
// sends event 64 (protect) or 79 (unprotect) with it. No event when any step fails.
asio::awaitable<BranchResult<void>> set_branch_protected(RepositoryRef repository, base::Id16 branch, bool protect);

// The same for the branch the caller's text (a name or an id in hex) resolves to.
asio::awaitable<BranchResult<void>> protect_branch_by_text(RepositoryRef repository, std::string text, bool protect);

}  // namespace vesk::revision
