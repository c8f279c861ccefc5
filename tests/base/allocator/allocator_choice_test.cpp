// Which allocator the process ends up with, and what tracking writes, observed in fresh child
// processes: the choice is made once per process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator/allocation_tracker.h"
#include "base/allocator/allocator.h"
#include "base/allocator/allocation_shapes.h"
#include "base/allocator/child_process.h"

namespace vesk::base {
namespace {

namespace fs = std::filesystem;

// The returned names are part of the text that the parent tests compare character by character, so
// a change here must be matched in their expected strings.
const char* kind_name(AllocatorKind kind) {
  switch (kind) {
    case AllocatorKind::System: return "system";
    case AllocatorKind::General: return "general";
    case AllocatorKind::Host: return "host";
    case AllocatorKind::LockedHeap: return "locked";
  }
  return "?";
}

// Counts calls into the callbacks below. A zeroed allocation counts once, through host_alloc, and
// one allocation followed by its release gives the 2 that the host-first role is expected to
// print.
std::atomic<int> host_calls{0};
void* host_alloc(size_t alignment, size_t size) {
  ++host_calls;
  // The size is rounded up to a multiple of 16 and the alignment raised to at least 16: a request
  // for 8 bytes aligned to 8 becomes 16 bytes aligned to 16.
  return std::aligned_alloc(alignment < 16 ? 16 : alignment, (size + 15) / 16 * 16);
}
void* host_alloc_zeroed(size_t alignment, size_t size) {
  void* ptr = host_alloc(alignment, size);
  std::memset(ptr, 0, size);
  return ptr;
}
void* host_realloc(void* ptr, size_t, size_t size) {
  ++host_calls;
  return std::realloc(ptr, size);
}
void host_free(void* ptr) {
  ++host_calls;
  std::free(ptr);
}
// The initialisers are positional, and the first two callbacks have the same signature, so
// swapping them would still compile.
constexpr HostAllocatorCallbacks kHost{host_alloc, host_alloc_zeroed, host_realloc, host_free};

// Prints no newline, because the tests compare the child's whole output with an exact string.
void print_choice() {
  std::printf("global=%s tracking=%d heap=%s", kind_name(global_allocator_kind()),
              tracking_enabled() ? 1 : 0, kind_name(heap_item_allocator_kind()));
}

// Not tail calls, so that these functions have frames of their own on the recorded stack.
[[gnu::noinline]] void* allocate_here(size_t size) {
  void* ptr = tracked_alloc(size, 8);
  asm volatile("" ::: "memory");
  return ptr;
}
[[gnu::noinline]] void* reallocate_here(void* ptr, size_t old_size, size_t size) {
  void* fresh = tracked_realloc(ptr, old_size, 8, size);
  asm volatile("" ::: "memory");
  return fresh;
}

// Allocates, reallocates and frees, then waits until the dump holds every record.
void dump_role() {
  // These calls make six events: the allocation of first, its release and the allocation of second
  // from the one reallocation, the release of second, then the allocation and release of item.
  void* first = allocate_here(100);
  void* second = reallocate_here(first, 100, 200);
  tracked_dealloc(second, 200, 8);
  void* item = heap_item_allocator().alloc_zeroed(64, 512);
  heap_item_allocator().dealloc(item, 64, 512);
  std::error_code error;
  // The wait is bounded at 500 turns of 10 ms, about five seconds. The error_code overload of
  // file_size reports a file that does not exist yet without throwing, so the loop simply keeps
  // polling. If the 576 bytes never arrive the role still prints its line, and the parent fails on
  // the record count instead.
  for (int i = 0; i < 500 && fs::file_size(kAllocationDumpName, error) != 6 * 96; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Addresses are printed as plain decimals, the form parse_fields reads back. The two function
  // addresses let the parent check where the recorded return addresses point.
  std::printf("base=%llu first=%llu second=%llu item=%llu alloc_fn=%llu realloc_fn=%llu",
              static_cast<unsigned long long>(read_maps_base_address().value_or(0)),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(first)),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(second)),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(item)),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&allocate_here)),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&reallocate_here)));
}

// Runs before any test when this executable was started as a child; never returns then.
bool run_child_role_if_asked() {
  const char* role = std::getenv("VESK_TEST_CHILD_ROLE");
  if (role == nullptr) return false;
  std::string name = role;
  // A role that is not listed here counts as no role, so the process goes on to run the tests as
  // usual. A new role needs an entry in this list as well as a branch below.
  if (name != "choose" && name != "host-first" && name != "host-late" && name != "shapes" &&
      name != "dump") {
    return false;
  }
  if (name == "choose") {
    // One allocation and release go through the tracked functions before the choice is printed, so
    // the line describes a process that has already used its allocator.
    tracked_dealloc(tracked_alloc(8, 8), 8, 8);
    print_choice();
  } else if (name == "host-first") {
    // Prints 0 for an accepted installation and 1 for a refused one. The second attempt is there
    // to be refused, since the callbacks can be installed once only.
    int first = install_host_allocator(kHost) ? 0 : 1;
    int second = install_host_allocator(kHost) ? 0 : 1;
    tracked_dealloc(tracked_alloc(8, 8), 8, 8);
    std::printf("first=%d second=%d calls=%d ", first, second, host_calls.load());
    print_choice();
  } else if (name == "host-late") {
    // This allocation has to come before the installation: it settles the global allocator, which
    // is what makes the callbacks too late.
    tracked_dealloc(tracked_alloc(8, 8), 8, 8);
    int first = install_host_allocator(kHost) ? 0 : 1;
    std::printf("first=%d ", first);
    print_choice();
  } else if (name == "shapes") {
    // The shape checks pass the alignment before the size, while the tracked functions take the
    // size first, so each lambda reorders its arguments.
    std::printf("bad=%d", testing::count_bad_shapes(
                              {[](size_t align, size_t size) { return tracked_alloc_zeroed(size, align); },
                               [](size_t align, size_t size) { return tracked_alloc(size, align); },
                               [](void* ptr, size_t align, size_t old_size, size_t new_size) {
                                 return tracked_realloc(ptr, old_size, align, new_size);
                               },
                               [](void* ptr, size_t align, size_t size) { tracked_dealloc(ptr, size, align); }}));
  } else if (name == "dump") {
    dump_role();
  }
  // _exit does not flush stdio buffers, so without this call the output written to the pipe would
  // be lost.
  std::fflush(stdout);
  // Leaves without running the tests or any static destructors.
  _exit(0);
}

// The initialiser does the work: as a namespace-scope variable it is set during start-up, before
// main hands control to the tests. The value itself is not read.
const bool child_role_ran = run_child_role_if_asked();

class AllocatorChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Children use this
    // directory as their working directory, so their allocation dump lands here.
    dir_ = fs::path(::testing::TempDir()) / ("vesk-alloc-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AllocatorChoice, EnvironmentChoosesTheAllocatorAndTracking) {
  struct Case {
    std::optional<std::string> env;
    const char* expected;
  };
  // The words are found anywhere in the value, in any order and with or without a separator, but
  // only in lower case. Thus "trackingsystem" turns on both, while "SYSTEM" and "fast" leave the
  // defaults. Choosing the system allocator also moves heap items from the locked heap to it.
  const Case cases[] = {
      {std::nullopt, "global=general tracking=0 heap=locked"},
      {"", "global=general tracking=0 heap=locked"},
      {"fast", "global=general tracking=0 heap=locked"},
      {"system", "global=system tracking=0 heap=system"},
      {"tracking", "global=general tracking=1 heap=locked"},
      {"system-tracking", "global=system tracking=1 heap=system"},
      {"trackingsystem", "global=system tracking=1 heap=system"},
      {"system,tracking", "global=system tracking=1 heap=system"},
      {"SYSTEM", "global=general tracking=0 heap=locked"},
      {"Tracking", "global=general tracking=0 heap=locked"},
  };
  for (const auto& c : cases) {
    auto result = testing::run_child_role("choose", c.env, dir_);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, c.expected) << "VESK_ALLOCATOR=" << c.env.value_or("(unset)");
  }
}

TEST_F(AllocatorChoice, HostCallbacksTakeEffectOnlyBeforeTheFirstAllocation) {
  struct Case {
    const char* role;
    std::optional<std::string> env;
    const char* expected;
  };
  // Callbacks installed in time override the environment entirely, tracking included. Installed
  // late, they are refused for the global allocator, which keeps the kind already chosen, yet heap
  // items are still served by the host.
  const Case cases[] = {
      {"host-first", std::nullopt, "first=0 second=1 calls=2 global=host tracking=0 heap=host"},
      {"host-first", "system,tracking", "first=0 second=1 calls=2 global=host tracking=0 heap=host"},
      {"host-late", std::nullopt, "first=1 global=general tracking=0 heap=host"},
      {"host-late", "system", "first=1 global=system tracking=0 heap=host"},
  };
  for (const auto& c : cases) {
    auto result = testing::run_child_role(c.role, c.env, dir_);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, c.expected) << c.role << " VESK_ALLOCATOR=" << c.env.value_or("(unset)");
  }
}

TEST_F(AllocatorChoice, EveryGlobalAllocatorHonoursAlignmentZeroingAndContent) {
  // Runs the same shape checks under the default allocator, the system allocator and the default
  // one with tracking switched on.
  const std::optional<std::string> envs[] = {std::nullopt, "system", "tracking"};
  for (const auto& env : envs) {
    auto result = testing::run_child_role("shapes", env, dir_);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "bad=0") << "VESK_ALLOCATOR=" << env.value_or("(unset)");
  }
}

// One dump record of 96 bytes: four 8-byte fields followed by eight 8-byte return addresses.
struct DecodedRecord {
  uint64_t time, address, size, slots;
  std::array<uint64_t, 8> returns;
};

uint64_t le64(const unsigned char* bytes) {
  uint64_t value = 0;
  // Starts at the last byte, the most significant one, and shifts it upwards: the bytes 2c 01
  // followed by six zeros give 0x012c, which is 300.
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::vector<DecodedRecord> decode_dump(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A partial record at the end fails the test here, but the loop below still decodes the whole
  // ones: 200 bytes would give two records and leave 8 bytes unread.
  EXPECT_EQ(bytes.size() % 96, 0u);
  std::vector<DecodedRecord> records;
  for (size_t at = 0; at + 96 <= bytes.size(); at += 96) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    DecodedRecord r{le64(p), le64(p + 8), le64(p + 16), le64(p + 24), {}};
    for (int i = 0; i < 8; ++i) r.returns[i] = le64(p + 32 + 8 * i);
    records.push_back(r);
  }
  return records;
}

// Splits on whitespace and expects name=decimal in every piece. stoull throws on anything that is
// not a number, so this suits the dump role but not the allocator names of print_choice.
std::map<std::string, uint64_t> parse_fields(const std::string& output) {
  std::map<std::string, uint64_t> fields;
  std::istringstream in(output);
  std::string field;
  while (in >> field) {
    auto eq = field.find('=');
    fields[field.substr(0, eq)] = std::stoull(field.substr(eq + 1));
  }
  return fields;
}

TEST_F(AllocatorChoice, TrackingWritesWholeRecordsOfEveryEventInOrder) {
  fs::path stale = dir_ / kAllocationDumpName;
  // 1000 is not a multiple of 96, so leftovers of this text would show up in the size check of
  // decode_dump as well as in the record count.
  std::ofstream(stale) << std::string(1000, 'x');
  auto result = testing::run_child_role("dump", "tracking", dir_);
  ASSERT_EQ(result.exit_code, 0);
  auto f = parse_fields(result.output);
  auto records = decode_dump(stale);
  ASSERT_EQ(records.size(), 6u) << "the stale file is truncated and every event recorded";
  // A reallocation appears as the release of the old address followed by an allocation at the new
  // one. Releases carry kReleaseSize in place of a byte count.
  const std::array<std::pair<uint64_t, uint64_t>, 6> expected = {{
      {f["first"], 100},
      {f["first"], kReleaseSize},
      {f["second"], 200},
      {f["second"], kReleaseSize},
      {f["item"], 512},
      {f["item"], kReleaseSize},
  }};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].address, expected[i].first);
    EXPECT_EQ(records[i].size, expected[i].second);
    EXPECT_EQ(records[i].slots, 8u);
    if (i > 0) {
      // Equal times are accepted because two events can fall within the same clock tick.
      EXPECT_GE(records[i].time, records[i - 1].time);
    }
  }
  // The first return address points into the function that called the allocator, stored relative
  // to the first mapping of the process.
  auto inside = [&](uint64_t stored, uint64_t function) {
    uint64_t absolute = stored + f["base"];
    // A return address follows a call instruction, so it lies strictly after the function's first
    // byte. The limit of 512 bytes is a generous bound on the length of these small functions.
    return absolute > function && absolute - function < 512;
  };
  EXPECT_TRUE(inside(records[0].returns[0], f["alloc_fn"]));
  // Both halves of the reallocation, the release and the new allocation, must name reallocate_here
  // as their caller.
  EXPECT_TRUE(inside(records[1].returns[0], f["realloc_fn"]));
  EXPECT_TRUE(inside(records[2].returns[0], f["realloc_fn"]));
}

TEST_F(AllocatorChoice, DumpThatCannotBeCreatedGivesNoFileAndNoFailure) {
  // Tracking still reports itself as on in this case; only the dump is absent.
  fs::create_directories(dir_ / kAllocationDumpName);  // a directory where the file would go
  auto result = testing::run_child_role("choose", "tracking", dir_);
  EXPECT_TRUE(fs::is_directory(dir_ / kAllocationDumpName));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "global=general tracking=1 heap=locked");
}

}  // namespace
}  // namespace vesk::base
