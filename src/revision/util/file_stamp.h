// What a working file's metadata says about its content, as a modification-time record compares it:
// the modification time to the nanosecond, the change time, the inode and the length, all from one
// metadata read. A rewrite of the file moves at least one of them unless it falls within one tick
// of the file system's clock of the read. Pure; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace vesk::revision {

struct FileStamp {
  uint64_t mtime_ms = 0;        // as `file_mtime_millis` gives it: 0 for a time before the epoch
  uint32_t mtime_ns_in_ms = 0;  // the nanoseconds of the modification time within its millisecond
  int64_t ctime_ns = 0;         // the change time in nanoseconds since the epoch
  uint64_t inode = 0;
  uint64_t size = 0;  // the length in bytes

  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp_of(const struct stat& metadata);

}  // namespace vesk::revision
