/*
 * Checks that content written to an in-memory store comes back intact when read into a caller's
 * slice or into a file on disk. Fixture pairs one store with a scratch directory. Its write method
 * yields the address that the read calls then look up under the same partition. The file tests
 * cover both ways to the target, in place or through a temporary file that is renamed, and what
 * remains on disk when a step fails. The two temporary name tests need neither store nor
 * directory, because they work on path strings alone.
 */
#include "storage/read/read_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/utf8.h"
#include "storage/read/read_immutable.h"
#include "storage/support/error_values.h"
#include "storage/write/support/content_reader.h"
#include "storage/write/write_content.h"

namespace vesk::storage {
namespace {

using testing::MemoryStore;
using testing::run_task;

const PartitionId kPartition = testing::partition_of(0x55);

// The directory name joins the process id with the fixture's own address, so test processes
// running side by side, and fixtures alive at the same time, do not share a directory.
struct Fixture {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::filesystem::path dir;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("vesk-read-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
  }
  // Runs on an early return from a failed ASSERT as well, so a failing case leaves no directory
  // behind.
  ~Fixture() { std::filesystem::remove_all(dir); }

  // Stores a copy of the bytes under kPartition. Reads must use that same partition and the
  // returned address, which carries an id beside the hash.
  AddressWithId write(const std::vector<uint8_t>& bytes, FragmentWriteOptions options = {}) {
    auto stored = run_task(write_content(options, store, SharedBytes::copy_of(bytes), kPartition, {}, nullptr, nullptr));
    EXPECT_TRUE(stored);
    return stored->address;
  }
};

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReadRangeIntoSlice, CopiesTheRequestedRange) {
  struct Case {
    size_t size;
    bool text;
    uint64_t start, end;
  };
  // The range 0x3FFF0 to 0x40010 takes 32 bytes, 16 on either side of offset 0x40000. The last
  // case leaves out 7 bytes at both ends of 1 MiB, so neither end of the range coincides with an
  // end of the content.
  const Case cases[] = {{320, true, 0, 320},          {5000, false, 100, 200},     {0x90000, false, 100, 200},
                        {0x90000, true, 0, 0x90000},  {0x90000, false, 0x3FFF0, 0x40010},
                        {1 << 20, false, 7, (1 << 20) - 7}};
  for (const Case& c : cases) {
    Fixture f;
    auto bytes = c.text ? testing::text_content(c.size, 1) : testing::random_content(c.size, 2);
    AddressWithId address = f.write(bytes);
    // The slice has exactly the length of the range. One byte too few is an error, as the next
    // test shows.
    std::vector<uint8_t> out(c.end - c.start);
    auto read = run_task(read_range_into_slice(StoreOptions{}, f.store, kPartition, address,
                                               std::pair{c.start, c.end}, out, nullptr));
    ASSERT_TRUE(read) << c.size << ": " << error_set::traced_to_string(read.error());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<long>(c.start))) << c.size;
  }
}

TEST(ReadRangeIntoSlice, ChecksSizesBeforeTouchingTheDestination) {
  Fixture f;
  auto bytes = testing::text_content(320, 3);
  AddressWithId address = f.write(bytes);
  struct Case {
    // The limit applies to the size of the stored content and not to the destination: with a limit
    // of 319, content of 320 bytes is refused although the 320-byte slice would hold it.
    std::optional<uint64_t> max_size;
    std::optional<std::pair<uint64_t, uint64_t>> range;
    size_t destination;
    bool ok;
    std::string text;
  };
  // The last three ranges select nothing from 320 bytes: 400 to 500 starts past the end, 50 to 50
  // is empty and 60 to 40 is reversed. They succeed without writing, so a destination of 7 bytes
  // is no size error for them.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 319, false, "unexpected size: slice 319 vs range 320"},
      {319, std::nullopt, 320, false, "Oversized: fragment size_content 320 exceeds caller-supplied max 319"},
      {std::nullopt, std::pair<uint64_t, uint64_t>{400, 500}, 7, true, ""},
      {std::nullopt, std::pair<uint64_t, uint64_t>{50, 50}, 7, true, ""},
      {std::nullopt, std::pair<uint64_t, uint64_t>{60, 40}, 7, true, ""},
  };
  for (const Case& c : cases) {
    // The filler makes a stray write visible. It is compared after successful reads too, because
    // the cases that succeed here have zero bytes to copy.
    std::vector<uint8_t> out(c.destination, 0xEE);
    StoreOptions options;
    options.max_size = c.max_size;
    auto read = run_task(read_range_into_slice(options, f.store, kPartition, address, c.range, out, nullptr));
    ASSERT_EQ(read.has_value(), c.ok) << c.text;
    if (!c.ok) { EXPECT_EQ(testing::inner_text(read.error()), c.text); }
    EXPECT_EQ(out, std::vector<uint8_t>(c.destination, 0xEE)) << "destination untouched";
  }
}

TEST(ReadContentIntoFile, WritesContentThroughATemporaryFile) {
  struct Case {
    size_t size;
    bool direct_write;
  };
  // 0x40000 and 0x40001 differ by a single byte, to catch a mistake at that size. The smallest and
  // the largest size run with direct_write both off and on, and the outcome must be the same.
  for (const Case& c : {Case{1000, false}, Case{1000, true}, Case{0x40000, false}, Case{0x40001, false},
                        Case{3 << 20, false}, Case{3 << 20, true}}) {
    Fixture f;
    auto bytes = testing::random_content(c.size, static_cast<uint32_t>(c.size));
    AddressWithId address = f.write(bytes);
    auto target = f.dir / "out.bin";
    {
      // The target already holds 100 bytes more than the new content, for example 1100 against
      // 1000. A write that failed to cut the old file would leave trailing x characters and fail
      // the comparison. The enclosing block closes the stream, which flushes it before the read
      // starts.
      std::ofstream longer(target, std::ios::binary);
      longer << std::string(c.size + 100, 'x');
    }
    StoreOptions options;
    options.direct_write = c.direct_write;
    auto written = run_task(read_content_into_file(options, f.store, target.string(), ".~vesktemp", kPartition,
                                                   address, nullptr));
    ASSERT_TRUE(written) << c.size << ": " << error_set::traced_to_string(written.error());
    EXPECT_EQ(file_bytes(target), bytes) << c.size;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "out.bin.~vesktemp"));
    // Metadata comes back only for content no larger than the threshold; for larger content the
    // field stays empty.
    EXPECT_EQ(written->metadata.has_value(), c.size <= FRAGMENT_SIZE_THRESHOLD);
  }
}

// A link planted at the predictable temporary name is neither followed nor touched: the temporary
// file is created anew under a name of its own, and nothing of it is left after the rename.
TEST(ReadContentIntoFile, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  for (const char* suffix : {".vesktmp", ".~vesktemp"}) {
    Fixture f;
    // Content this large goes through the temporary file. A small single fragment is written in
    // place and would never come near the planted link.
    auto bytes = testing::random_content(3 << 20, 17);
    AddressWithId address = f.write(bytes);
    auto victim = f.dir / "victim";
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the link to it is made.
    std::ofstream(victim) << "precious";
    auto target = f.dir / "out.bin";
    auto planted = std::filesystem::path(temporary_path(target.string(), suffix));
    std::filesystem::create_symlink(victim, planted);
    auto written = run_task(
        read_content_into_file(StoreOptions{}, f.store, target.string(), suffix, kPartition, address, nullptr));
    ASSERT_TRUE(written) << suffix << ": " << error_set::traced_to_string(written.error());
    EXPECT_EQ(file_bytes(target), bytes) << suffix;
    EXPECT_EQ(file_bytes(victim), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'})) << suffix;
    // is_symlink looks at the link itself and does not follow it, so this fails if the link was
    // replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(planted)) << suffix;
    size_t entries = 0;
    // The comparison adds 1 for an entry other than the planted link. A leftover temporary file
    // under another name would raise the sum to 3.
    for (const auto& entry : std::filesystem::directory_iterator(f.dir)) entries += entry.path() != planted;
    EXPECT_EQ(entries, 2u) << suffix << ": only the target and the victim besides the planted link";
  }
}

TEST(ReadContentIntoFile, TemporaryNamesKeepTheExtension) {
  struct Case {
    const char* target;
    const char* suffix;
    const char* temporary;
  };
  // A name with an extension takes the suffix as it is. A name without one, and a dot file such as
  // .profile counts as such, gets an additional dot first, hence the two dots in a row. Paths
  // ending in ".." or in the root have no file name to extend and come back unchanged.
  const Case cases[] = {{"dir/a.txt", ".~vesktemp", "dir/a.txt.~vesktemp"},
                        {"dir/archive.tar.gz", ".~vesktemp", "dir/archive.tar.gz.~vesktemp"},
                        {"dir/a", ".~vesktemp", "dir/a..~vesktemp"},
                        {"dir/.profile", ".~vesktemp", "dir/.profile..~vesktemp"},
                        {"dir/a.txt", ".vesktmp", "dir/a.txt.vesktmp"},
                        {"dir/..", ".~vesktemp", "dir/.."},
                        {"/", ".~vesktemp", "/"}};
  for (const Case& c : cases) EXPECT_EQ(temporary_path(c.target, c.suffix), c.temporary) << c.target;
}

TEST(ReadContentIntoFile, TemporaryNamesOfLongNamesFitTheFileNameLimit) {
  // The suffix is 27 bytes long. A name of 227 bytes without an extension therefore gives 227 + 1
  // + 27 = 255 bytes, the longest that fits without shortening.
  const std::string suffix = "-0123456789abcdef.~vesktemp";
  const std::string longest(255, 'n');
  // Differs from the longest name in its last byte only, which is lost if a name is shortened by
  // just cutting its end.
  const std::string other = std::string(254, 'n') + "o";
  const std::string accented = std::string(250, 'n') + "\xC3\xA4\xC3\xA4.x";  // ends past the limit mid-character
  for (const std::string& name : {longest, other, accented, std::string(227, 'n')}) {
    const std::filesystem::path temporary(temporary_path("dir/" + name, suffix));
    EXPECT_EQ(temporary.parent_path(), "dir") << name.size();
    EXPECT_LE(temporary.filename().native().size(), 255u) << name.size();
    EXPECT_TRUE(temporary.filename().native().ends_with(suffix)) << name.size();
    // Cutting between the two bytes of an accented letter would leave invalid UTF-8, so shortening
    // has to stop at a character boundary.
    EXPECT_TRUE(base::is_valid_utf8(temporary.filename().native())) << name.size();
  }
  EXPECT_EQ(temporary_path("dir/" + std::string(227, 'n'), suffix), "dir/" + std::string(227, 'n') + "." + suffix);
  // Two long targets in one directory must not end up sharing a temporary file, even when their
  // first 254 bytes agree.
  EXPECT_NE(temporary_path("dir/" + longest, suffix), temporary_path("dir/" + other, suffix));
}

TEST(ReadContentIntoFile, AFailedReadLeavesTheTargetAlone) {
  Fixture f;
  auto target = f.dir / "keep.txt";
  std::ofstream(target) << "precious";
  AddressWithId missing;
  // One non-zero byte keeps this from being the zero address, which is read as empty content and
  // not as missing.
  missing.address.bytes[0] = 1;
  auto written = run_task(read_content_into_file(StoreOptions{}, f.store, target.string(), ".~vesktemp", kPartition,
                                                 missing, nullptr));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().inner.kind(), error_set::ErrorKind::AddressNotFound);
  EXPECT_EQ(file_bytes(target), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

// A failed file step records the store's error module, whoever called the read, with the step and the
// operating system's error: here the rename of the finished temporary file onto a directory, which
// is removed before the failure is reported.
TEST(ReadContentIntoFile, AFailedFileStepRecordsTheStoreOrigin) {
  Fixture f;
  auto bytes = testing::random_content(3 << 20, 19);
  AddressWithId address = f.write(bytes);
  auto target = f.dir / "taken";
  // Creating the inner directory makes the target a directory that is not empty, so renaming a
  // regular file onto it must fail.
  std::filesystem::create_directories(target / "inside");
  auto written = run_task(read_content_into_file(StoreOptions{}, f.store, target.string(), ".~vesktemp", kPartition,
                                                 address, nullptr));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().inner.kind(), error_set::ErrorKind::Internal);
  // Stops the test unless there is exactly one frame, since the next line indexes the list without
  // a check.
  ASSERT_EQ(written.error().trace.locations.size(), 1u);
  const error_set::TraceFrame& frame = written.error().trace.locations[0];
  EXPECT_EQ(frame.file, error_set::kStorageErrorPosition.file);
  EXPECT_EQ(frame.line, error_set::kStorageErrorPosition.line);
  EXPECT_EQ(frame.column, error_set::kStorageErrorPosition.column);
  ASSERT_TRUE(frame.context);
  // The context reads "rename", the temporary path, an arrow and the target. Only its two ends are
  // compared, because the temporary file gets a name of its own that the test cannot predict.
  EXPECT_TRUE(frame.context.view().starts_with("rename ")) << frame.context.view();
  EXPECT_TRUE(frame.context.view().ends_with(" -> " + target.string())) << frame.context.view();
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // The temporary file is gone when the failure is reported, not some time after.
  for (const auto& entry : std::filesystem::directory_iterator(f.dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".~vesktemp"), std::string::npos) << entry.path();
  }
}

TEST(ReadContentIntoFile, ASingleFragmentIsWrittenInPlace) {
  Fixture f;
  auto bytes = testing::random_content(3000, 13);
  AddressWithId address = f.write(bytes);
  auto target = f.dir / "a.txt";
  // A directory where the temporary file would go: only a write in place can succeed.
  std::filesystem::create_directories(f.dir / "a.txt.~vesktemp");
  auto written = run_task(read_content_into_file(StoreOptions{}, f.store, target.string(), ".~vesktemp", kPartition,
                                                 address, nullptr));
  ASSERT_TRUE(written) << error_set::traced_to_string(written.error());
  EXPECT_EQ(file_bytes(target), bytes);
  EXPECT_TRUE(written->metadata.has_value());
}

TEST(ReadImmutableIntoSlice, FillsTheSliceOrReportsInTheEngineSet) {
  Fixture f;
  auto bytes = testing::random_content(320, 12);
  AddressWithId address = f.write(bytes);
  // The slice has the full size of the content, as no range is passed.
  std::vector<uint8_t> record(320);
  ASSERT_TRUE(run_task(read_immutable_into_slice(f.store, kPartition, nullptr, address, std::nullopt, StoreOptions{},
                                                 record)));
  EXPECT_EQ(record, bytes);

  AddressWithId missing;
  missing.address.bytes[0] = 2;
  auto read = run_task(read_immutable_into_slice(f.store, kPartition, nullptr, missing, std::nullopt, StoreOptions{},
                                                 record));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::AddressNotFound);
  // The pointer is null when no frame carries a context, so it is asserted before being followed.
  ASSERT_NE(read.error().trace.newest_with_context(), nullptr);
  EXPECT_EQ(read.error().trace.newest_with_context()->context.view(), "reading immutable data");
}

}  // namespace
}  // namespace vesk::storage
