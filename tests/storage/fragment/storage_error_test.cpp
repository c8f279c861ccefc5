/*
 * Builds storage errors through three helpers and compares each with the kind, text and trace
 * expected of it. A table pairs every error with its display string, and one loop runs the same
 * checks over all rows. The expected trace is a single frame at one fixed position, so the place
 * that calls a helper must not show up in it.
 */
#include "storage/fragment/storage_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/runtime/spawn.h"
#include "error_set/boundary/fixed_positions.h"
#include "error_set/traced_text.h"

namespace vesk::storage {
namespace {

struct Case {
  const char* name;
  TracedStorageError made;
  std::string display;
};

// The store's plain failures record the store's error module whoever raises them, carry the step's
// context, and keep what failed (the task's own end, the operating system's error) as their source.
TEST(StorageError, PlainFailuresRecordTheStoreOriginAndKeepTheirSource) {
  const base::JoinError panicked{.kind = base::JoinError::Kind::Failed, .task_id = 7, .message = "boom"};
  const base::JoinError aborted{.kind = base::JoinError::Kind::Aborted, .task_id = 9, .message = {}};
  const std::error_code denied(EACCES, std::generic_category());
  // The io row takes its text from `denied.message()` because the wording for EACCES belongs to
  // the standard library and can differ between platforms.
  Case cases[] = {
      {"semaphore closed", storage_internal_with_context("memory semaphore closed", "permit"),
       "permit: memory semaphore closed"},
      {"panicked task", storage_join_failure(panicked, "load task join"),
       "load task join: task 7 panicked with message boom"},
      {"aborted task", storage_join_failure(aborted, "task failure"), "task failure: task 9 was cancelled"},
      {"io error", storage_io_failure(denied, "write to file"), "write to file: " + denied.message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made.inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_EQ(error_set::traced_to_string(c.made), c.display);
    // Fatal, because the next line indexes the first frame and an empty trace has none.
    ASSERT_EQ(c.made.trace.locations.size(), 1u);
    const error_set::TraceFrame& frame = c.made.trace.locations[0];
    EXPECT_EQ(frame.file, error_set::kStorageErrorPosition.file);
    EXPECT_EQ(frame.line, error_set::kStorageErrorPosition.line);
    EXPECT_EQ(frame.column, error_set::kStorageErrorPosition.column);
  }
}

}  // namespace
}  // namespace vesk::storage
