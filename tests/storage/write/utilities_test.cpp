/*
 * Checks four small helpers on their own: the engine's buffers, the removal of directory trees,
 * the read of a whole file into a fixed buffer, and the task context provider. The two tests that
 * touch the disk work under a temporary directory named with the process id, so that processes
 * running at once keep apart, and remove it at the end. The provider test leaves its provider set
 * after it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "storage/concurrency/task_context_provider.h"
#include "storage/fragment/engine_buffers.h"
#include "storage/write/load_file.h"
#include "storage/write/support/memory_store.h"
#include "storage/write/remove_directory_tree.h"

namespace vesk::storage {
namespace {

TEST(EngineBuffers, HaveTheirFixedShapes) {
  auto read = new_64k_read_buffer();
  EXPECT_TRUE(read.empty());
  EXPECT_GE(read.capacity(), 65536u);
  NameTable table = new_empty_name_table();
  EXPECT_EQ(table.counter, 0u);
  // Vector equality compares the length and each byte, so one stray non-zero byte fails this as
  // surely as a wrong size.
  EXPECT_EQ(table.entries, std::vector<uint8_t>(63088, 0));
  EXPECT_TRUE(table.data.empty());
  EXPECT_GE(table.data.capacity(), 262144u);
  const uint8_t stored[] = {1, 2, 3};
  auto copy = bytes_buffer_from_slice(stored);
  EXPECT_EQ(copy, (std::vector<uint8_t>{1, 2, 3}));
  auto empty = bytes_buffer_from_slice({});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.capacity(), 0u);
}

TEST(RemoveDirectoryTree, RemovesTreesFilesAndNothing) {
  auto root = std::filesystem::temp_directory_path() / ("vesk-remove-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "tree" / "inner");
  std::ofstream(root / "tree" / "inner" / "file") << "x";
  std::ofstream(root / "plain") << "y";
  // Deleting a file needs write permission on its directory, not on the file, so mode 0444 must
  // not stop the removal.
  std::ofstream(root / "read-only") << "z";
  ::chmod((root / "read-only").c_str(), 0444);
  // "missing" is never created: removing what is not there must count as success too.
  for (const char* name : {"tree", "plain", "read-only", "missing"}) {
    EXPECT_FALSE(testing::run_task(remove_directory_tree((root / name).string()))) << name;
    EXPECT_FALSE(std::filesystem::exists(root / name)) << name;
  }
  std::filesystem::remove_all(root);
}

// A whole read into a caller's buffer gives the size only for a file of 1 to the buffer's size
// bytes, and leaves the buffer's bytes past the content as they were.
TEST(ReadWholeInto, ReadsOnlyFilesThatFitWhole) {
  auto root = std::filesystem::temp_directory_path() / ("vesk-read-into-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "directory");
  // A case without content is of no file written: a missing name, or the directory made above.
  struct Case {
    const char* name;
    std::optional<size_t> written;
    std::optional<size_t> read;
  };
  const Case cases[] = {{"empty", 0, std::nullopt},     {"one", 1, 1},
                        {"fits", 15, 15},               {"exact", 16, 16},
                        {"over", 17, std::nullopt},     {"missing", std::nullopt, std::nullopt},
                        {"directory", std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    const auto path = root / c.name;
    // A size of 0 still creates the file, since the optional holds a value. The temporary stream
    // closes at the end of the statement, so the bytes are written out before the read.
    if (c.written) std::ofstream(path, std::ios::binary) << std::string(*c.written, 'a');
    std::array<uint8_t, 16> buffer;
    buffer.fill(0xee);
    EXPECT_EQ(read_whole_into_now(path.string(), buffer), c.read) << c.name;
    const size_t read = c.read.value_or(0);
    // Where no size is expected, `read` is 0 and all 16 bytes must still be 0xee. The 17-byte file
    // may therefore not leave its first 16 bytes behind.
    for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], i < read ? 'a' : 0xee) << c.name << " " << i;
  }
  std::filesystem::remove_all(root);
}

TEST(TaskContextProvider, TheFirstProviderStays) {
  struct Marker {};
  // Static, so that the lambdas below can name it without a capture.
  static auto marker = std::make_shared<Marker>();
  auto first = []() { return base::TaskContext::of(marker); };
  auto second = []() { return base::TaskContext(); };
  // The last check needs this call to set the first provider, so nothing run earlier in the
  // process may have set one.
  set_task_context_provider(first);
  EXPECT_FALSE(set_task_context_provider(second));
  EXPECT_EQ(provided_task_context().get_if<Marker>(), marker);
}

}  // namespace
}  // namespace vesk::storage
