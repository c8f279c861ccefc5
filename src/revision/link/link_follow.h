// Whether a link follows the host's branch changes: not when its entry disables it, nor when the
// linked repository or the link's branch cannot be reached on the server. Never fails.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/repository/repository_context.h"
#include "revision/state/link_records.h"

namespace vesk::revision {

enum class LinkFollowStatus : uint32_t { Follow = 0, Inaccessible = 1, AutoFollowDisabled = 2 };

asio::awaitable<LinkFollowStatus> link_follow_status(RepositoryRef linked, LinkEntry entry);

}  // namespace vesk::revision
