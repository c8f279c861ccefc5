// Time values of the engine in milliseconds since 1970-01-01 UTC. The functions are pure or read the
// clock and are safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <utility>

namespace vesk::revision {

int64_t now_unix_millis();
// The modification time; a time before 1970 gives 0.
uint64_t file_mtime_millis(const struct stat& metadata);
// (modification time in milliseconds, length in bytes).
std::pair<uint64_t, uint64_t> file_mtime_and_size(const struct stat& metadata);

}  // namespace vesk::revision
