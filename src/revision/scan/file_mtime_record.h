// The value of a modification-time record, what it vouches for and when it may be written. Pure;
// safe from any thread.
#pragma once

#include <cstdint>

#include "revision/util/file_stamp.h"
#include "storage/mutable_store.h"

namespace vesk::revision {

// A record as stored, a 32-byte value of little-endian fields:
//   bytes 0-7    the modification time in milliseconds since the epoch (0: no record);
//   bytes 8-11   bit 31 set when the record holds the fields below, bits 0-19 the nanoseconds of the
//                modification time within its millisecond;
//   bytes 12-19  the change time in nanoseconds since the epoch;
//   bytes 20-27  the inode;
//   bytes 28-31  the length in bytes, modulo 2^32.
// An older version wrote bytes 8-31 as zero: such a record compares the milliseconds alone.
struct FileMtimeRecord {
  uint64_t mtime_ms = 0;
  int64_t ctime_ns = 0;
  uint64_t inode = 0;
  uint32_t fine_time = 0;  // bytes 8-11 as stored
  uint32_t size_low = 0;

  bool operator==(const FileMtimeRecord&) const = default;
};

// The record that vouches for a file of `stamp`.
FileMtimeRecord file_mtime_record_of(const FileStamp& stamp);

// Whether `recorded` vouches for the file whose metadata reads `stamp`: the same time to the
// millisecond, and, unless the record is an older version's, the same nanoseconds, change time, inode
// and length.
bool record_vouches(const FileMtimeRecord& recorded, const FileStamp& stamp);

// The stored value of `record`, and the record a stored value holds.
storage::MutableValue file_mtime_value(const FileMtimeRecord& record);
FileMtimeRecord file_mtime_record_from_value(const storage::MutableValue& value);

// Whether `record` may be written for content read from a time `read_started_ms` (milliseconds since
// the epoch) on: its modification and change times lie safely before then. A file system's clock runs
// a tick behind, so a change made just after the read may carry a time just before it; a file whose
// times are that recent gets no record and is compared again by the next scan.
bool old_enough_to_record(const FileMtimeRecord& record, int64_t read_started_ms);

}  // namespace vesk::revision
