// The events of the resolve cycle sent to the running call: a path (resolved, returned to conflict,
// conflicting, or ignored as event 130) and the end of a resolve or unresolve with the staged state
// stored. The texts are copied and kept alive with the event. Safe from any task of a call.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/types/typed_bytes.h"

namespace vesk::revision {

void send_merge_path_event(uint32_t type, std::string_view path);
// Event 130 with the path as the caller gave it.
void send_ignored_path_event(std::string_view user_path);
// A link a merge of linked repositories passes over: its path, the linked repository and why
// (0 auto-follow disabled, 1 inaccessible, 2 pin already at the source head, 3 no divergence).
void send_link_merge_skip_event(std::string_view link_path, const base::Id16& linked, uint8_t status);
void send_merge_staged_event(uint32_t type, const base::Id16& repository, const base::Address& staged);

}  // namespace vesk::revision
