#include "revision/util/file_stamp.h"

#include "revision/util/time.h"

namespace vesk::revision {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;

}  // namespace

FileStamp file_stamp_of(const struct stat& metadata) {
  const auto [mtime_ms, size] = file_mtime_and_size(metadata);
  FileStamp stamp;
  stamp.mtime_ms = mtime_ms;
  stamp.mtime_ns_in_ms = static_cast<uint32_t>(metadata.st_mtim.tv_nsec % kNanosPerMilli);
  // Wraps only for times some 292 years from the epoch; the record compares it for equality alone.
  stamp.ctime_ns = static_cast<int64_t>(static_cast<uint64_t>(metadata.st_ctim.tv_sec) * kNanosPerSecond +
                                        static_cast<uint64_t>(metadata.st_ctim.tv_nsec));
  stamp.inode = static_cast<uint64_t>(metadata.st_ino);
  stamp.size = size;
  return stamp;
}

}  // namespace vesk::revision
