// The file side of a reset: the pipeline beside its walk, the consumer and the file task that
// restores a file, renames it to its node's name or leaves it alone, with events 99 and 101.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/interval.h"
#include "revision/reset/reset_file_tasks.h"
#include "vesk/events.h"
#include "../realize/realize_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

struct ResetEvents {
  std::vector<VeskFileResetProgressEventData> progress;
  struct Path {
    std::string path;
    uint32_t action = 0;
    std::string from;
    bool has_from = false;
  };
  std::vector<Path> paths;

  // The event sender is a plain function without captures, so what it records has to live in a
  // static. This accessor does not lock: callers hold lock() while they use the reference.
  static ResetEvents& current() {
    static ResetEvents events;
    return events;
  }
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  // Keeps events 99 and 101 and ignores the rest. Path text is copied into strings, so a recorded
  // entry does not depend on the event's pointers afterwards.
  static void sender(const VeskEvent& event, std::shared_ptr<const void>) {
    std::lock_guard guard(lock());
    if (event.type == 99) {
      auto data = vesk_test::event_payload<VeskFileResetProgressEventData>(event);
      current().progress.push_back(data);
    } else if (event.type == 101) {
      auto data = vesk_test::event_payload<VeskFileResetFileEventData>(event);
      // A null from_path means there was no earlier name; has_from keeps that apart from a name
      // that is merely empty.
      Path path{std::string(data.path.ptr, data.path.len), data.action, {}, data.from_path.ptr != nullptr};
      if (path.has_from) path.from.assign(data.from_path.ptr, data.from_path.len);
      current().paths.push_back(std::move(path));
    }
  }
};

// Sends the jobs in order and ends with the first send that fails. All parameters are taken by
// value, because a coroutine's frame keeps its own copies and the caller's variables may be gone
// before it resumes.
asio::awaitable<FileResetResult<void>> send_jobs(std::vector<FileResetJob> jobs, ResetProgressRef progress,
                                                 FileResetSender files) {
  for (FileResetJob& one : jobs) {
    VESK_CO_TRY_VOID(co_await send_file_job(files, *progress, std::move(one)));
  }
  co_return FileResetResult<void>{};
}

// A walk that sends nothing and ends after a while.
asio::awaitable<FileResetResult<void>> slow_walk(FileResetSender) {
  co_await base::sleep_for(std::chrono::milliseconds(300));
  co_return FileResetResult<void>{};
}

// Fails before any job is sent, so the error the pipeline returns can come from the walk alone.
asio::awaitable<FileResetResult<void>> failing_walk(FileResetSender) {
  co_return std::unexpected(error_set::internal_from_text<error_set::FileResetError>("walk broke"));
}

class ResetFileTasksTest : public RealizeTest {
 protected:
  // The record is static and outlives each test, so it is emptied before the sender is installed;
  // otherwise events of an earlier test would be counted here.
  ResetFileTasksTest() {
    std::lock_guard guard(ResetEvents::lock());
    ResetEvents::current() = {};
    base::set_call_event_sender(&ResetEvents::sender);
  }
  // Returns a copy made under the lock, so a test can inspect it while a late event may still be
  // arriving.
  ResetEvents reset_events() {
    std::lock_guard guard(ResetEvents::lock());
    return ResetEvents::current();
  }
  // Name and path come from the same text, which describes a file found under the name that was
  // asked for. A test that wants the two spellings to differ changes both fields afterwards.
  FileResetJob job(std::string_view name, NodeId id) {
    return FileResetJob{std::string(name), repository, target, repo_path_from_str(name), node_of(target, id), id};
  }
  // Runs the pipeline with a walk that sends `jobs`.
  FileResetResult<void> reset(std::vector<FileResetJob> jobs) {
    ResetProgressRef shared = reset_progress;
    // The lambda is no coroutine itself: it copies its captures into the arguments of send_jobs,
    // whose frame then owns them. Nothing refers back to the lambda once it has returned.
    ResetWalk walk = [jobs, shared](FileResetSender files) { return send_jobs(jobs, shared, std::move(files)); };
    return run(run_reset_pipeline(reset_progress, walk, ResetFailureOrder::ConsumerFirst));
  }
  void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(at(path), std::ios::binary);
    out << text;
  }

  // Shared with the pipeline and held by the fixture, so the counters can still be read after the
  // pipeline has returned.
  ResetProgressRef reset_progress = std::make_shared<ResetProgress>();
};

TEST_F(ResetFileTasksTest, NoJobsEndsWithTheWalkAndReportsOnce) {
  ASSERT_TRUE(reset({}).has_value());
  // Only a lower bound; the exact count is checked by the next test.
  EXPECT_GE(reset_events().progress.size(), 1u);
  EXPECT_TRUE(reset_events().paths.empty());
}

// The caller sends its end event once the pipeline has returned: no progress event may follow it.
TEST_F(ResetFileTasksTest, ProgressIsReportedOnceAtTheStartAndNeverAfterThePipelineReturns) {
  ResetWalk walk = slow_walk;
  ASSERT_TRUE(run(run_reset_pipeline(reset_progress, walk, ResetFailureOrder::ConsumerFirst)).has_value());
  EXPECT_EQ(reset_events().progress.size(), 1u);
  // The walk lasts 300 ms and this wait 1300 ms. A reporter left running would have this time to
  // add a second event, which the count below would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(reset_events().progress.size(), 1u) << "the reporter still ran after the pipeline returned";
}

TEST_F(ResetFileTasksTest, AFailedWalkGivesItsError) {
  ResetWalk walk = failing_walk;
  auto result = run(run_reset_pipeline(reset_progress, walk, ResetFailureOrder::ConsumerFirst));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(display(result).find("walk broke"), std::string::npos);
}

// The path reset reports a consumer that died before the walk's error; the reset to the last merged
// revision reports its search's failure first. A file task's error never outranks the walk's.
TEST(ResetPipelineResult, EachResetOrdersTheFailuresOfItsTwoTasks) {
  using Outcome = ResetTaskOutcome;
  // An outcome has two layers. The outer error says that the task itself died, as here; the inner
  // result is what a task that ran to its end returned, and may be a failure too.
  const auto died = [] { return Outcome(std::unexpected(base::JoinError{base::JoinError::Kind::Failed, 7, "boom"})); };
  const auto failed = [](const char* text) {
    return Outcome(FileResetResult<void>(std::unexpected(error_set::internal_from_text<error_set::FileResetError>(text))));
  };
  const auto fine = [] { return Outcome(FileResetResult<void>{}); };
  struct Case {
    const char* name;
    Outcome walked, consumed;
    const char* consumer_first;  // what the result names with each order; empty: success
    const char* walk_first;
  };
  // The order matters only where the consumer died. With a failed search and a dead consumer,
  // ConsumerFirst names the consumer and WalkFirst gives "search broke". When both tasks ended
  // with ordinary errors, "search broke" wins over "file broke" in either order.
  const Case cases[] = {
      {"both ended well", fine(), fine(), "", ""},
      {"the consumer died", fine(), died(), "Consumer task failed", "Consumer task failed"},
      {"the search failed and the consumer died", failed("search broke"), died(), "Consumer task failed",
       "search broke"},
      {"the walk task died and so did the consumer", died(), died(), "Consumer task failed", "Walk task failed"},
      {"the search and a file task failed", failed("search broke"), failed("file broke"), "search broke",
       "search broke"},
      {"a file task failed", fine(), failed("file broke"), "file broke", "file broke"},
  };
  for (const Case& c : cases) {
    // Each case runs under both orders from the same two outcomes, so a difference in the result
    // can only come from the order.
    for (ResetFailureOrder order : {ResetFailureOrder::ConsumerFirst, ResetFailureOrder::WalkFirst}) {
      const std::string expected = order == ResetFailureOrder::ConsumerFirst ? c.consumer_first : c.walk_first;
      SCOPED_TRACE(std::string(c.name) + (order == ResetFailureOrder::WalkFirst ? ", search first" : ""));
      FileResetResult<void> result = reset_pipeline_result(c.walked, c.consumed, order);
      if (expected.empty()) {
        EXPECT_TRUE(result.has_value());
        continue;
      }
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(error_set::traced_debug_string(result.error()).find(expected), std::string::npos)
          << error_set::traced_debug_string(result.error());
    }
  }
}

TEST_F(ResetFileTasksTest, AMissingFileIsRestored) {
  const NodeId f = add_file(target, "f", "content", kRootNode);
  ASSERT_TRUE(reset({job("f", f)}).has_value());
  EXPECT_EQ(read_text(at("f")), "content");
  ASSERT_EQ(reset_events().paths.size(), 1u);
  EXPECT_EQ(reset_events().paths[0].path, "f");
  EXPECT_EQ(reset_events().paths[0].action, 0u);
  EXPECT_FALSE(reset_events().paths[0].has_from);
  EXPECT_EQ(reset_progress->reset_files.load(), 1u);
  // The pending count is back at zero once the pipeline returns, so no job is still counted as
  // waiting.
  EXPECT_EQ(reset_progress->pending_files.load(), 0u);
}

TEST_F(ResetFileTasksTest, AChangedFileIsRestored) {
  const NodeId f = add_file(target, "f", "content", kRootNode);
  // Differs from the stored content in length as well, 12 bytes against 7, so this case does not
  // cover a change that keeps the size.
  write_text("f", "changed text");
  ASSERT_TRUE(reset({job("f", f)}).has_value());
  EXPECT_EQ(read_text(at("f")), "content");
  EXPECT_EQ(reset_progress->reset_files.load(), 1u);
}

TEST_F(ResetFileTasksTest, AnUnchangedFileWithItsNameIsLeftAlone) {
  const NodeId f = add_file(target, "f", "content", kRootNode);
  // Same bytes and same name: the file task has nothing to do, so it sends no path event and the
  // counter stays at 0.
  write_text("f", "content");
  ASSERT_TRUE(reset({job("f", f)}).has_value());
  EXPECT_TRUE(reset_events().paths.empty());
  EXPECT_EQ(reset_progress->reset_files.load(), 0u);
}

TEST_F(ResetFileTasksTest, AnUnchangedFileUnderAnotherCaseIsRenamed) {
  const NodeId f = add_file(target, "Name", "content", kRootNode);
  write_text("name", "content");
  // The node is called "Name", while the job's name and path are changed to the spelling on disk,
  // "name". The content matches, so only this difference is left to act on.
  FileResetJob renamed = job("Name", f);
  renamed.name = "name";
  renamed.path = repo_path_from_str("name");
  ASSERT_TRUE(reset({renamed}).has_value());
  // Where the file system ignores case this holds even without a rename, so the proof lies in the
  // event below: action 3, the new name as path and the old one as from.
  EXPECT_TRUE(std::filesystem::exists(at("Name")));
  ASSERT_EQ(reset_events().paths.size(), 1u);
  EXPECT_EQ(reset_events().paths[0].action, 3u);
  EXPECT_EQ(reset_events().paths[0].path, "Name");
  EXPECT_EQ(reset_events().paths[0].from, "name");
  EXPECT_EQ(reset_progress->reset_files.load(), 1u);
}

TEST_F(ResetFileTasksTest, RemovalTaskRemovesADirectoryWithItsEntries) {
  std::filesystem::create_directories(at("d/e"));
  write_text("d/e/x", "x");
  // Called directly, without a pipeline. The root and the path relative to it are passed
  // separately, and the directory goes although it still has a nested entry.
  ASSERT_TRUE(run(remove_reset_entry(tree.path(), repo_path_from_str("d"))).has_value());
  EXPECT_FALSE(std::filesystem::exists(at("d")));
}

}  // namespace
}  // namespace vesk::revision::testing
