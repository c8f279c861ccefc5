// Reading the fixed-size anchor record that repositories of earlier versions kept in a file of its
// own. The asynchronous form reads on the runtime's blocking pool, carrying the caller's context.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <filesystem>

#include "revision/util/io_error.h"

namespace vesk::revision {

using AnchorRecord = std::array<uint8_t, 48>;

// The first 48 bytes of the file; a shorter file fails with "failed to fill whole buffer".
IoResult<AnchorRecord> load_anchor_file_blocking(const std::filesystem::path& path);
asio::awaitable<IoResult<AnchorRecord>> load_anchor_file(std::filesystem::path path);

}  // namespace vesk::revision
