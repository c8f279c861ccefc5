#include "revision/scan/file_mtime_record.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

namespace vesk::revision {
namespace {

// A file system's clock runs a timer tick (a few milliseconds) behind the real time; this is well
// beyond a tick.
constexpr int64_t kCoarseClockMargin = 50;
constexpr int64_t kNanosPerMilli = 1'000'000;
// Bit 31 of bytes 8-11 marks a record that holds more than the milliseconds; bits 0-19 hold the
// nanoseconds within the millisecond (below 1,000,000, so below 2^20).
constexpr uint32_t kHoldsStamp = uint32_t{1} << 31;

void put_le(storage::MutableValue& value, size_t at, uint64_t field, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) value[at + i] = static_cast<uint8_t>(field >> (8 * i));
}

// The little-endian field at `at`, read whole: a status reads the record of every file.
template <class Field>
Field get_le(const storage::MutableValue& value, size_t at) {
  Field field;
  std::memcpy(&field, value.data() + at, sizeof field);
  if constexpr (std::endian::native == std::endian::big) field = std::byteswap(field);
  return field;
}

bool holds_time_alone(const FileMtimeRecord& record) {
  return record.fine_time == 0 && record.ctime_ns == 0 && record.inode == 0 && record.size_low == 0;
}

bool safely_before(int64_t ms, int64_t read_started_ms) { return ms <= read_started_ms - kCoarseClockMargin; }

}  // namespace

FileMtimeRecord file_mtime_record_of(const FileStamp& stamp) {
  FileMtimeRecord record;
  record.mtime_ms = stamp.mtime_ms;
  record.fine_time = kHoldsStamp | stamp.mtime_ns_in_ms;
  record.ctime_ns = stamp.ctime_ns;
  record.inode = stamp.inode;
  record.size_low = static_cast<uint32_t>(stamp.size);
  return record;
}

bool record_vouches(const FileMtimeRecord& recorded, const FileStamp& stamp) {
  if (recorded.mtime_ms == 0 || recorded.mtime_ms != stamp.mtime_ms) return false;
  if ((recorded.fine_time & kHoldsStamp) == 0) return holds_time_alone(recorded);
  return recorded == file_mtime_record_of(stamp);
}

storage::MutableValue file_mtime_value(const FileMtimeRecord& record) {
  storage::MutableValue value{};
  put_le(value, 0, record.mtime_ms, 8);
  put_le(value, 8, record.fine_time, 4);
  put_le(value, 12, static_cast<uint64_t>(record.ctime_ns), 8);
  put_le(value, 20, record.inode, 8);
  put_le(value, 28, record.size_low, 4);
  return value;
}

FileMtimeRecord file_mtime_record_from_value(const storage::MutableValue& value) {
  FileMtimeRecord record;
  record.mtime_ms = get_le<uint64_t>(value, 0);
  record.fine_time = get_le<uint32_t>(value, 8);
  record.ctime_ns = static_cast<int64_t>(get_le<uint64_t>(value, 12));
  record.inode = get_le<uint64_t>(value, 20);
  record.size_low = get_le<uint32_t>(value, 28);
  return record;
}

bool old_enough_to_record(const FileMtimeRecord& record, int64_t read_started_ms) {
  if (record.mtime_ms == 0 || record.mtime_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  return safely_before(static_cast<int64_t>(record.mtime_ms), read_started_ms) &&
         safely_before(record.ctime_ns / kNanosPerMilli, read_started_ms);
}

}  // namespace vesk::revision
