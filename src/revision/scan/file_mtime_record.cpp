/*
 * Turns a file's stamp into a compact record, stores that record as a fixed-layout value, and
 * later decides whether it still matches the file. A record is first tested for age against the
 * time the read started, since a file changed around that moment could keep the same times.
 * Matching rebuilds a record from the current stamp and compares the two, so both sides lose the
 * same detail.
 */
#include "revision/scan/file_mtime_record.h"

#include <cstddef>
#include <limits>

#include "revision/node/le_bytes.h"

namespace vesk::revision {
namespace {

// A file system's clock runs a timer tick (a few milliseconds) behind the real time; this is well
// beyond a tick.
constexpr int64_t kCoarseClockMargin = 50;
constexpr int64_t kNanosPerMilli = 1'000'000;
// Bit 31 of bytes 8-11 marks a record that holds more than the milliseconds; bits 0-19 hold the
// nanoseconds within the millisecond (below 1,000,000, so below 2^20).
constexpr uint32_t kHoldsStamp = uint32_t{1} << 31;

bool holds_time_alone(const FileMtimeRecord& record) {
  return record.fine_time == 0 && record.ctime_ns == 0 && record.inode == 0 && record.size_low == 0;
}

// The margin is inclusive: for a read started at 1000, a time of 950 passes and 951 does not.
bool safely_before(int64_t ms, int64_t read_started_ms) { return ms <= read_started_ms - kCoarseClockMargin; }

}  // namespace

FileMtimeRecord file_mtime_record_of(const FileStamp& stamp) {
  FileMtimeRecord record;
  record.mtime_ms = stamp.mtime_ms;
  record.fine_time = kHoldsStamp | stamp.mtime_ns_in_ms;
  record.ctime_ns = stamp.ctime_ns;
  record.inode = stamp.inode;
  // Keeps the size modulo 2^32, so 4294967301 bytes is stored as 5.
  record.size_low = static_cast<uint32_t>(stamp.size);
  return record;
}

bool record_vouches(const FileMtimeRecord& recorded, const FileStamp& stamp) {
  // A zero time means no record, so it vouches for nothing, even for a file whose own time is
  // zero.
  if (recorded.mtime_ms == 0 || recorded.mtime_ms != stamp.mtime_ms) return false;
  // Without the marker bit only the milliseconds can be compared, and a record with any other
  // field set is refused.
  if ((recorded.fine_time & kHoldsStamp) == 0) return holds_time_alone(recorded);
  return recorded == file_mtime_record_of(stamp);
}

// The fields fill bytes 0 to 31 without gaps; `file_mtime_record_from_value` must read the same
// offsets.
storage::MutableValue file_mtime_value(const FileMtimeRecord& record) {
  storage::MutableValue value{};
  store_u64(value.data(), record.mtime_ms);
  store_u32(value.data() + 8, record.fine_time);
  store_u64(value.data() + 12, static_cast<uint64_t>(record.ctime_ns));
  store_u64(value.data() + 20, record.inode);
  store_u32(value.data() + 28, record.size_low);
  return value;
}

FileMtimeRecord file_mtime_record_from_value(const storage::MutableValue& value) {
  FileMtimeRecord record;
  record.mtime_ms = load_u64(value.data());
  record.fine_time = load_u32(value.data() + 8);
  record.ctime_ns = static_cast<int64_t>(load_u64(value.data() + 12));
  record.inode = load_u64(value.data() + 20);
  record.size_low = load_u32(value.data() + 28);
  return record;
}

bool old_enough_to_record(const FileMtimeRecord& record, int64_t read_started_ms) {
  // The upper bound keeps the signed cast below from turning a huge time negative, which would
  // pass as very old.
  if (record.mtime_ms == 0 || record.mtime_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  // The change time must be old too, because a program can set the modification time back after
  // writing.
  return safely_before(static_cast<int64_t>(record.mtime_ms), read_started_ms) &&
         safely_before(record.ctime_ns / kNanosPerMilli, read_started_ms);
}

}  // namespace vesk::revision
