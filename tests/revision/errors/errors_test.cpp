/*
 * Checks how failures inside the revision code become message texts and traced errors. Builder
 * functions turn a text, an owned string, another error or a failed task into an error_set::Traced
 * value, and the tests read back its kind, its display text and the frames of its trace. Most
 * inputs are made by hand; one test lets a real task throw and follows the failure through join to
 * the final text. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/clone/clone_tree.h"
#include "revision/errors/failure_text.h"
#include "revision/errors/internal_errors.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::ErrorKind;

// Renders into a fresh string because write_display takes its output as an argument. The result
// holds the message alone: trace frames do not show up in it, so the tests check them separately.
template <class E>
std::string error_display(const error_set::Traced<E>& error) {
  std::string out;
  error_set::write_display(out, error);
  return out;
}

TEST(FailureText, AppendsOneLinePerTraceEntry) {
  const TraceEntryView trace[] = {{"src/a", 3, 7, ""}, {"src/b", 9, 1, "ctx"}};
  EXPECT_EQ(call_result_failure_text("boom", trace), "boom\n  at src/a:3:7\n  at src/b:9 - ctx");
  // Each entry brings its own leading newline, so an empty trace adds nothing after the message.
  EXPECT_EQ(call_result_failure_text("boom", {}), "boom");
}

TEST(InternalErrors, CarryOneFrameAtTheErrorSetsDeclaration) {
  auto empty = internal_error_from_text<error_set::RealizeError>("");
  EXPECT_EQ(empty.inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(error_display(empty), "");
  ASSERT_EQ(empty.trace.locations.size(), 1u);
  EXPECT_FALSE(empty.trace.locations[0].context);
  EXPECT_EQ(empty.trace.locations[0].column, 1u);
  EXPECT_EQ(empty.trace.locations[0].file, error_set::RealizeError::declared_at().file);
  // Room for eight frames from the start lets seven more join the first without a reallocation.
  EXPECT_GE(empty.trace.locations.capacity(), 8u);

  struct Case {
    error_set::Traced<error_set::StateError> error;
    std::string display;
  };
  // The caller's label comes first, then the task number and how it ended. A panic without a text
  // stops at "panicked", with no dangling "with message".
  Case cases[] = {
      {internal_error_from_join_failure<error_set::StateError>(
           JoinFailure(7, JoinFailure::Kind::Cancelled), "sync"),
       "sync: task 7 was cancelled"},
      {internal_error_from_join_failure<error_set::StateError>(
           JoinFailure(3, JoinFailure::Kind::Panicked, "boom"), "Task failure"),
       "Task failure: task 3 panicked with message boom"},
      {internal_error_from_join_failure<error_set::StateError>(
           JoinFailure(4, JoinFailure::Kind::Panicked), "Failed to serialize node block task"),
       "Failed to serialize node block task: task 4 panicked"},
      {internal_error_from_string<error_set::StateError>("owned text"), "owned text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_display(c.error), c.display);
    EXPECT_EQ(c.error.trace.locations.size(), 1u);
    EXPECT_FALSE(c.error.trace.overflow);
  }
}

// The sets whose errors callers know by a fixed origin start there, whoever made them.
TEST(InternalErrors, SetsWithAFixedOriginStartTheirTraceThere) {
  struct Case {
    // Held by value, since each case takes the trace out of a temporary error.
    error_set::Trace trace;
    std::string_view file;
    uint32_t line;
  };
  // Files and lines are literals here, so moving one of these origins means updating its case. The
  // cases mix the text, string and join failure builders to show that the origin follows the error
  // set.
  const Case cases[] = {
      {internal_error_from_text<error_set::FileDirtyError>("Cannot move a path to itself").trace,
       "vesk-revision/src/file/dirty", 28},
      {internal_error_from_text<error_set::FileResetError>("File consumer dropped").trace,
       "vesk-revision/src/file/reset", 111},
      {internal_error_from_string<error_set::MergeError>("link not found: sub").trace,
       "vesk-revision/src/branch/merge", 303},
      {internal_error_from_join_failure<error_set::PushError>(JoinFailure(2, JoinFailure::Kind::Cancelled),
                                                              "fragment upload")
           .trace,
       "vesk-revision/src/branch/push", 200},
      {internal_error_from_text<error_set::CloneError>("Recursion task failed").trace,
       "vesk-revision/src/repository/clone", 74},
  };
  for (const Case& c : cases) {
    // An assertion, because indexing an empty list below would be undefined.
    ASSERT_EQ(c.trace.locations.size(), 1u) << c.file;
    EXPECT_EQ(c.trace.locations[0].file, c.file);
    EXPECT_EQ(c.trace.locations[0].line, c.line) << c.file;
    EXPECT_EQ(c.trace.locations[0].column, 1u) << c.file;
  }
}

// A clone task that ended abnormally keeps the task's join error as the source, behind a frame at the
// clone's fixed origin that says which step failed, whether or not the task left a text.
TEST(InternalErrors, AFailedCloneTaskKeepsItsJoinErrorAsTheSource) {
  struct Case {
    base::JoinError joined;
    std::string display;
  };
  // The runtime's Failed kind reads as "panicked" and Aborted as "was cancelled".
  const Case cases[] = {
      {{.kind = base::JoinError::Kind::Failed, .task_id = 5, .message = "boom"},
       "Recursion task failed: task 5 panicked with message boom"},
      {{.kind = base::JoinError::Kind::Aborted, .task_id = 6, .message = {}},
       "Recursion task failed: task 6 was cancelled"},
  };
  for (const Case& c : cases) {
    auto error = clone_task_failed(c.joined);
    EXPECT_EQ(error.inner.kind(), ErrorKind::Internal);
    EXPECT_EQ(error_display(error), c.display);
    ASSERT_TRUE(error.inner.source());
    // The source is the converted JoinFailure, not the base::JoinError passed in.
    EXPECT_EQ(error.inner.source()->type_id(), error_set::type_id_of<JoinFailure>());
    ASSERT_EQ(error.trace.locations.size(), 1u);
    const error_set::TraceFrame& frame = error.trace.locations[0];
    ASSERT_TRUE(frame.context);
    EXPECT_EQ(frame.context.view(), "Recursion task failed");
    EXPECT_EQ(frame.file, error_set::kCloneErrorPosition.file);
    EXPECT_EQ(frame.line, error_set::kCloneErrorPosition.line);
    EXPECT_EQ(frame.column, 1u);
  }
}

TEST(InternalErrors, JoinFailureOfARealTaskNamesItsNumberAndText) {
  auto task = base::spawn([]() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen at the
    // call, before spawn had a task to run.
    co_return 1;
  }());
  auto joined = base::block_on(task.join());
  ASSERT_FALSE(joined);
  auto error = internal_error_from_join_failure<error_set::StateError>(join_failure_of(joined.error()), "Task failure");
  // The task number is only known at run time, so the expected text takes it from the join error.
  EXPECT_EQ(error_display(error),
            "Task failure: task " + std::to_string(joined.error().task_id) + " panicked with message boom");
}

TEST(InternalErrors, StagingConstructors) {
  // The message given second leads the display, and the wrapped error's text follows after a
  // colon.
  auto wrapped = stage_internal_error_with_message(
      error_set::new_string_error("child lookup failed"), "Failed to find subnode");
  EXPECT_EQ(wrapped.inner.kind(), ErrorKind::Internal);
  EXPECT_EQ(error_display(wrapped), "Failed to find subnode: child lookup failed");
  EXPECT_EQ(wrapped.trace.locations[0].file, error_set::StageError::declared_at().file);

  auto text = stage_internal_error_from_text("A name case mismatch was detected");
  EXPECT_EQ(error_display(text), "A name case mismatch was detected");
  EXPECT_FALSE(text.trace.locations[0].context);
  EXPECT_EQ(error_display(stage_internal_error_from_string("moved")), "moved");
}

}  // namespace
}  // namespace vesk::revision
