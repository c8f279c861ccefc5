// The name under which the authentication service knows a repository: "zub-" followed by the
// repository's 16-byte id in 32 lower-case hexadecimal digits. The token exchange, GetUserId and
// GetUserInfo all use this one form. Pure; thread-safe.
#pragma once

#include <string>

#include "base/types/typed_bytes.h"

namespace vesk::proto {

std::string repository_resource_name(const base::Id16& repository_id);

}  // namespace vesk::proto
