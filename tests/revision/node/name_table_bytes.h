// The two parts of an old-layout name table built for tests: `slots` 16-byte entries (key, offset)
// with every key at its home slot or the next free one, and the name data (u32 length, then the name).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "revision/node/le_bytes.h"
#include "revision/node/older_layouts.h"

namespace vesk::revision {

inline std::pair<ByteBuffer, ByteBuffer> name_table_parts(size_t slots,
                                                          const std::vector<std::pair<uint64_t, std::string>>& names) {
  ByteBuffer entries(slots * 16, 0);
  ByteBuffer data;
  for (const auto& [key, name] : names) {
    size_t j = key % slots;
    while (load_u64(entries.data() + 16 * j) != 0) j = (j + 1) % slots;
    store_u64(entries.data() + 16 * j, key);
    store_u64(entries.data() + 16 * j + 8, data.size());
    data.resize(data.size() + 4);
    store_u32(data.data() + data.size() - 4, uint32_t(name.size()));
    data.insert(data.end(), name.begin(), name.end());
  }
  return {std::move(entries), std::move(data)};
}

}  // namespace vesk::revision
