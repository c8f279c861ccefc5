// The allocation dump's writer: a record whose write fails is lost and the records after it are
// still written, each whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/allocator/allocation_tracker.h"

namespace vesk::base {
namespace {

TEST(AllocationDump, AFailedWriteLosesOnlyItsRecord) {
  auto path = std::filesystem::temp_directory_path() / ("vesk-dump-" + std::to_string(::getpid()) + ".dmp");
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_GE(read_only, 0);
  int dump = ::dup(file);
  ASSERT_GE(dump, 0);

  // Events 1 to 3; while event 2 is written the dump's descriptor refers to a read-only file.
  uint64_t next = 0;
  auto next_event = [&]() -> std::optional<AllocationEvent> {
    if (next == 3) return std::nullopt;
    ++next;
    ::dup2(next == 2 ? read_only : file, dump);
    AllocationEvent event;
    event.address = next;
    event.size = 16 * next;
    return event;
  };
  write_dump_records(dump, 0, next_event);
  ::close(dump);
  ::close(file);
  ::close(read_only);

  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  ASSERT_EQ(bytes.size(), 2 * kDumpRecordSize) << "the dump stopped at the failed write";
  AllocationEvent first;
  first.address = 1;
  first.size = 16;
  AllocationEvent third;
  third.address = 3;
  third.size = 48;
  auto expected_first = encode_dump_record(first, 0);
  auto expected_third = encode_dump_record(third, 0);
  EXPECT_TRUE(std::equal(expected_first.begin(), expected_first.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(expected_third.begin(), expected_third.end(), bytes.begin() + kDumpRecordSize));
}

}  // namespace
}  // namespace vesk::base
