// The host's C library allocator after the library has worked in its process: when a block is mapped
// on its own and when freed memory goes back to the system stay as the host had them. The host is a
// fresh child process of the test, whose allocator has seen no large block yet. The sanitizers replace
// the C library's allocator with their own, so their builds skip the check.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "capi/frame_host.h"
#include "capi/self_child.h"

extern char** environ;

namespace {

constexpr const char* kAllocatorChildVariable = "VESK_TEST_HOST_ALLOCATOR";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCLibraryAllocator = false;
#else
constexpr bool kCLibraryAllocator = true;
#endif

// What the host's allocator does with a 1 MiB and a 3 MiB block (mapped on their own, since they lie
// above its starting mapping threshold) and with 2 MiB of small blocks freed together (given back,
// since they lie above its starting trim threshold). The probed blocks stay allocated in `held`, so
// that probing changes nothing it probes.
std::string probe_allocator(std::vector<void*>& held) {
  std::string seen;
  for (size_t size : {size_t{1} << 20, size_t{3} << 20}) {
    const size_t mapped_before = mallinfo2().hblks;
    held.push_back(std::malloc(size));
    seen += mallinfo2().hblks == mapped_before + 1 ? "mapped " : "heap ";
  }
  std::vector<void*> small(1024);
  for (void*& block : small) block = std::malloc(2048);
  const size_t heap_before = mallinfo2().arena;
  for (void* block : small) std::free(block);
  seen += mallinfo2().arena + (size_t{1} << 20) <= heap_before ? "given-back" : "kept";
  return seen;
}

// A working tree of a few files in a new offline repository, and one status of it with a scan.
bool status_of_a_new_repository(const std::string& root) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root + "/" + name) << name;
  VeskCommonArgs common{};
  common.repository_path = VeskStringView{root.data(), root.size()};
  common.offline = 1;
  const std::string url = "project";
  VeskRepositoryCreateArgs create{};
  create.repository_url = VeskStringView{url.data(), url.size()};
  if (vesk_repository_create(&common, &create, nullptr, nullptr) != 0) return false;
  VeskRepositoryStatusArgs status{};
  status.scan = 1;
  return vesk_repository_status(&common, &status, nullptr, nullptr) == 0;
}

// In a child started by the test: the allocator probed before any call and after a status and the
// library's shutdown, printed as two lines.
const bool allocator_child_mode = [] {
  const char* root = std::getenv(kAllocatorChildVariable);
  if (root == nullptr) return false;
  std::vector<void*> held;
  const std::string before = probe_allocator(held);
  if (!status_of_a_new_repository(root)) _exit(2);
  vesk_shutdown();
  const std::string after = probe_allocator(held);
  for (void* block : held) std::free(block);
  std::printf("%s\n%s\n", before.c_str(), after.c_str());
  std::fflush(stdout);
  _exit(0);
}();

TEST(HostAllocator, AStatusLeavesTheCLibraryAllocatorsSettingsAsTheHostHadThem) {
  if (!kCLibraryAllocator) GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
  vesk_test::TempDir temp;
  std::filesystem::create_directories(temp.path() / "tree");
  // The child works in the library's own mode, with settings of its own below the test's directory.
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("VESK_USE_SERVICE=") && !text.starts_with("VESK_GLOBAL_PATH=")) env.emplace_back(text);
  }
  env.push_back("VESK_GLOBAL_PATH=" + (temp.path() / "global").string());
  env.push_back(std::string(kAllocatorChildVariable) + "=" + (temp.path() / "tree").string());
  const vesk_test::ChildOutcome child = vesk_test::run_self(std::move(env));
  ASSERT_EQ(child.exit_code, 0) << "the host's status failed";
  const size_t line_end = child.out.find('\n');
  ASSERT_NE(line_end, std::string::npos) << child.out;
  const std::string before = child.out.substr(0, line_end);
  const std::string after = child.out.substr(line_end + 1, child.out.find('\n', line_end + 1) - line_end - 1);
  EXPECT_EQ(before, "mapped mapped given-back") << "the host's allocator was not in its starting state";
  EXPECT_EQ(after, before) << "after the status, the host's blocks are: " << after;
}

}  // namespace
