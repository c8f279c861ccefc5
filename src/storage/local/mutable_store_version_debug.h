// The names of the key-value store's format versions as log lines print them: 1 "Initial",
// 2 "TypedItems", 3 "LazyFanOut"; a version this client does not know prints as its number.
// Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::storage {

std::string mutable_store_version_text(uint32_t version);

}  // namespace vesk::storage
