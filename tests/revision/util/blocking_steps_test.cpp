// Blocking steps run on the pool inside the context their creator had (and only that), report a step
// that threw as not completed, and do exactly the file-system work they promise.
#include "revision/util/blocking_steps.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "log_capture.h"
#include "run_task.h"
#include "temp_dir.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::run;
using testing::TempDir;

base::TaskContext tagged(int tag) { return base::TaskContext::of(std::make_shared<int>(tag)); }

// The tag of the context the pool thread has installed while the step runs; 0 for none.
int tag_seen_by(base::TaskContext given) {
  // Tag 7 is a decoy installed around the coroutine: seeing it would mean the surrounding context
  // leaked into the step. -1 means the step did not complete. `given` is a parameter, not a
  // capture, so it lives in the coroutine's own frame.
  auto seen = run(base::scope_task_context(tagged(7), [](base::TaskContext given) -> asio::awaitable<int> {
    auto step = co_await run_blocking_in_context(std::move(given), [] {
      auto value = base::try_current_task_context().get_if<int>();
      return value ? *value : 0;
    });
    co_return step ? *step : -1;
  }(std::move(given))));
  return seen;
}

TEST(BlockingSteps, TheStepSeesTheContextItWasGivenAndNoOther) {
  EXPECT_EQ(tag_seen_by(tagged(3)), 3);
  // An empty context must hide the surrounding one, so the answer is 0 and not 7.
  EXPECT_EQ(tag_seen_by(base::TaskContext()), 0);
  // The creator's context, captured when a named step is made.
  auto captured = run(base::scope_task_context(tagged(9), []() -> asio::awaitable<int> {
    // The argument is evaluated in the creating coroutine, before the step reaches the pool, so it
    // picks up tag 9 there.
    co_return (co_await run_blocking_in_context(base::try_current_task_context(), [] {
      return *base::try_current_task_context().get_if<int>();
    })).value_or(-1);
  }()));
  EXPECT_EQ(captured, 9);
}

TEST(BlockingSteps, AStepThatThrowsDidNotComplete) {
  // The exception does not reach the caller as a throw; it comes back as a join error carrying the
  // exception's text.
  auto failed = run(run_blocking_in_context(base::TaskContext(), []() -> int { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, base::JoinError::Kind::Failed);
  EXPECT_EQ(failed.error().message, "boom");
}

TEST(BlockingSteps, WholeFileWritesLeaveExactlyTheNewBytes) {
  TempDir dir;
  // The old content is longer than the new, so a write that did not truncate would leave 997 old
  // bytes behind.
  const fs::path path = dir.write("file", std::string(1000, 'o'));
  auto written = run(write_file_with_metadata(path, {'n', 'e', 'w'}, true));
  // Results have two layers: the outer one says whether the step completed, the inner one whether
  // the file operation worked.
  ASSERT_TRUE(written.has_value() && written->has_value());
  EXPECT_EQ((*written)->st_size, 3);
  EXPECT_EQ(read_file(path), "new");

  auto small = run(write_small_file(path, base::Id16{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}));
  ASSERT_TRUE(small.has_value() && small->has_value());
  EXPECT_EQ(read_file(path), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16));

  // A missing directory is a failure of the operation, not of the step, so the outer layer still
  // holds a value.
  auto nowhere = run(write_file_with_metadata(dir / "no/such/dir/file", {'x'}, false));
  ASSERT_TRUE(nowhere.has_value());
  ASSERT_FALSE(nowhere->has_value());
  EXPECT_TRUE(nowhere->error().is_not_found());
}

TEST(BlockingSteps, RenamesAndTheirFailureText) {
  TempDir dir;
  dir.write("a", "A");
  // The second rename starts from the first one's result, so finding "A" at c confirms both.
  ASSERT_TRUE(run(rename_plain(dir / "a", dir / "b"))->has_value());
  ASSERT_TRUE(run(rename_path_robust_step(dir / "b", dir / "c"))->has_value());
  EXPECT_EQ(read_file(dir / "c"), "A");

  auto failed = run(rename_with_message(dir / "missing", dir / "d"));
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error(), "Unable to rename file system path " + (dir / "missing").native() + " to " +
                                 (dir / "d").native() + ": No such file or directory");
}

TEST(BlockingSteps, CaseUnificationActsOnlyWhenBothSpellingsAreListed) {
  TempDir dir;
  dir.write("Name.txt", "old");
  {
    LogCapture logs;
    // With one spelling listed, the call succeeds without renaming or logging; it does not bring
    // Name.txt to the wanted case.
    auto alone = run(unify_case_variant(dir.path(), "Name.txt", "name.txt"));
    ASSERT_TRUE(alone.has_value() && alone->has_value());
    EXPECT_TRUE(fs::exists(dir / "Name.txt"));
    EXPECT_TRUE(logs.take().empty());
  }
  // The two names are separate files only on a case-sensitive file system, which this part relies
  // on.
  dir.write("name.txt", "new");
  LogCapture logs;
  auto both = run(unify_case_variant(dir.path(), "Name.txt", "name.txt"));
  ASSERT_TRUE(both.has_value() && both->has_value());
  EXPECT_FALSE(fs::exists(dir / "Name.txt"));
  // The old spelling's file replaces the new one: its content survives under the new name, and
  // "new" is lost.
  EXPECT_EQ(read_file(dir / "name.txt"), "old");
  const auto records = logs.take();
  bool logged = false;
  // The record is searched for among all those captured, so additional records do not fail the
  // test.
  for (const auto& r : records) {
    if (r.level == 2 && r.target == "vesk_revision::stage" &&
        r.message == "Case rename: old path " + (dir / "Name.txt").native() + " still exists alongside " +
                         (dir / "name.txt").native() + ", unifying file system") {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST(BlockingSteps, CopyIntoARegion) {
  // The source is shorter than the region, and the three bytes after it must stay as they were.
  std::vector<uint8_t> region(6, 0);
  ASSERT_TRUE(run(copy_into_mapped_region({1, 2, 3}, region)).has_value());
  EXPECT_EQ(region, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace vesk::revision
