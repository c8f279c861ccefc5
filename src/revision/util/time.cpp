/*
 * Converts clock readings and file metadata to whole milliseconds, dropping any finer part.
 */
#include "revision/util/time.h"

#include <chrono>

namespace vesk::revision {
namespace {

// The seconds are tested before the cast, since a negative count would wrap to a huge unsigned
// value; 1 s and 999999999 ns give 1999.
uint64_t millis_of(int64_t seconds, int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(nanoseconds) / 1000000;
}

}  // namespace

int64_t now_unix_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

uint64_t file_mtime_millis(const struct stat& metadata) {
  return millis_of(metadata.st_mtim.tv_sec, metadata.st_mtim.tv_nsec);
}

std::pair<uint64_t, uint64_t> file_mtime_and_size(const struct stat& metadata) {
  return {file_mtime_millis(metadata), static_cast<uint64_t>(metadata.st_size)};
}

}  // namespace vesk::revision
