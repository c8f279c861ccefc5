// The metadata of a working-tree path, through symbolic links, read on the runtime's blocking pool
// inside the caller's task context. None when it cannot be read, whatever the cause.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

namespace vesk::revision {

asio::awaitable<std::optional<struct stat>> query_path_metadata(std::filesystem::path path);

}  // namespace vesk::revision
