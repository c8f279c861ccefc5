// Compaction stopped dead: a fresh child process runs a compaction until a chosen point and ends
// there; the parent reopens the store, checks that every payload still reads back, and lets a new
// run finish the work and reclaim the space.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "storage/local/compaction.h"
#include "storage/local/compaction_test_support.h"
#include "storage/local/fault_injection.h"

extern char** environ;

namespace vesk::storage {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr int kCrashed = 42;
constexpr int kNotReached = 43;
constexpr int kChildFailed = 44;
constexpr const char* kChildRoot = "VESK_TEST_COMPACTION_CHILD_ROOT";
constexpr const char* kChildPoint = "VESK_TEST_COMPACTION_CHILD_POINT";

// Records in a group that fans out to 32 buckets and in one that stays at one bucket, each partly
// written twice; steps of 32 groups, so the two groups lie in different steps.
const PayloadSet kSets[] = {{0x11, 1200, 600}, {0x32, 300, 100}};
constexpr uint64_t kParallelGroups = 32;
constexpr uint64_t kMaxSize = kRewriteEveryGroup;

struct StopPoint {
  std::string what;
  std::string step;
  int skip = 0;  // hits to let pass before the point stops the process
};

std::string label_of(const StopPoint& point) { return point.what + "_" + point.step + "_" + std::to_string(point.skip); }

StopPoint g_stop;

bool stop_hook(std::string_view what, std::string_view step) {
  if (what == g_stop.what && step == g_stop.step && g_stop.skip-- == 0) ::_exit(kCrashed);
  return false;
}

std::optional<StopPoint> parse_point(std::string_view text) {
  auto first = text.find(':');
  auto second = text.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  return StopPoint{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1)),
                   std::atoi(std::string(text.substr(second + 1)).c_str())};
}

// The child's side: started by the crash tests below through a new process image, never on its own.
TEST(CompactionCrashChild, CompactsUntilTheStopPoint) {
  const char* root = std::getenv(kChildRoot);
  const char* point = std::getenv(kChildPoint);
  if (root == nullptr || point == nullptr) GTEST_SKIP() << "runs only as the child of a compaction crash test";
  auto stop = parse_point(point);
  if (!stop) ::_exit(kChildFailed);
  g_stop = *stop;
  set_fault_hook(&stop_hook);
  auto store = LocalImmutableStore::open(content_store_at(root, rewrite_only_settings(kParallelGroups)));
  if (!store) ::_exit(kChildFailed);
  std::optional<uint64_t> resume = run((*store)->compaction_resume_point());
  for (;;) {
    auto stepped = run((*store)->compact(kMaxSize, resume, false, nullptr));
    if (!stepped) ::_exit(kChildFailed);
    if (!*stepped) ::_exit(kNotReached);
    resume = *stepped;
  }
}

// Runs the child test in a new process image (no threads inherited); its exit code.
int run_child(const fs::path& root, const StopPoint& point) {
  std::string filter = "--gtest_filter=CompactionCrashChild.CompactsUntilTheStopPoint";
  std::string root_var = std::string(kChildRoot) + "=" + root.string();
  std::string point_var = std::string(kChildPoint) + "=" + point.what + ":" + point.step + ":" + std::to_string(point.skip);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(root_var.data());
  env.push_back(point_var.data());
  env.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
    ::execve(self.c_str(), argv, env.data());
    ::_exit(kChildFailed);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CompactionCrash : public ::testing::TestWithParam<StopPoint> {
 protected:
  fs::path root() const { return temp_.path() / "immutable"; }
  std::shared_ptr<LocalImmutableStore> open() {
    auto store = LocalImmutableStore::open(content_store_at(root(), rewrite_only_settings(kParallelGroups)));
    EXPECT_TRUE(store) << describe(store.error());
    return store ? *store : nullptr;
  }
  void expect_every_payload(LocalImmutableStore& store, const std::string& when) {
    for (const auto& set : kSets) EXPECT_EQ(set.readable(store), set.count) << when << ", group " << int(set.group);
  }
  TempDir temp_;
};

TEST_P(CompactionCrash, LosesNoPayloadAndTheNextRunFinishes) {
  const StopPoint& point = GetParam();
  {
    auto store = open();
    for (const auto& set : kSets) ASSERT_TRUE(set.put_all(*store));
    ASSERT_TRUE(store->flush_now(true));
    ASSERT_EQ(store->group_level(0x11), 32u);
  }
  ASSERT_EQ(run_child(root(), point), kCrashed) << label_of(point) << " was not reached";
  auto store = open();
  expect_every_payload(*store, "after the crash");
  EXPECT_LE(compact_to_end(*store, kMaxSize), 8);
  expect_every_payload(*store, "after the next run");
  for (const auto& set : kSets) EXPECT_EQ(pack_bytes_on_disk(root(), set.group), set.live_bytes());
  store.reset();
  store = open();
  expect_every_payload(*store, "after reopening");
}

INSTANTIATE_TEST_SUITE_P(
    Points, CompactionCrash,
    ::testing::Values(StopPoint{"compact", "copied", 0}, StopPoint{"compact", "copied", 9},
                      StopPoint{"pack", "sync", 3}, StopPoint{"compact", "repointed", 0},
                      StopPoint{"compact", "repointed", 20}, StopPoint{"compact", "repointed", 40},
                      StopPoint{"bucket", "written", 0}, StopPoint{"bucket", "before_rename", 5},
                      StopPoint{"bucket", "renamed", 31}, StopPoint{"bucket", "renamed", 33},
                      StopPoint{"compact", "before_truncate", 0}, StopPoint{"compact", "truncated", 0},
                      StopPoint{"compact", "before_truncate", 1}, StopPoint{"compact", "truncated", 1},
                      StopPoint{"compact", "resume", 0}, StopPoint{"compact", "truncated", 2},
                      StopPoint{"compact", "resume", 1}),
    [](const auto& info) { return label_of(info.param); });

}  // namespace
}  // namespace vesk::storage
