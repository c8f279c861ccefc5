#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "storage/concurrency/task_context_provider.h"
#include "storage/fragment/engine_buffers.h"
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
  std::ofstream(root / "read-only") << "z";
  ::chmod((root / "read-only").c_str(), 0444);
  for (const char* name : {"tree", "plain", "read-only", "missing"}) {
    EXPECT_FALSE(testing::run_task(remove_directory_tree((root / name).string()))) << name;
    EXPECT_FALSE(std::filesystem::exists(root / name)) << name;
  }
  std::filesystem::remove_all(root);
}

TEST(TaskContextProvider, TheFirstProviderStays) {
  struct Marker {};
  static auto marker = std::make_shared<Marker>();
  auto first = []() { return base::TaskContext::of(marker); };
  auto second = []() { return base::TaskContext(); };
  set_task_context_provider(first);
  EXPECT_FALSE(set_task_context_provider(second));
  EXPECT_EQ(provided_task_context().get_if<Marker>(), marker);
}

}  // namespace
}  // namespace vesk::storage
