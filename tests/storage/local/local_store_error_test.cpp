/*
 * Checks that a traced error or a plain text passed to local_store_internal_error comes back as an
 * Internal error with exactly one trace frame, placed at the fixed local store position.
 */
#include "storage/local/local_store_error.h"

#include <gtest/gtest.h>

#include "error_set/boundary/fixed_positions.h"

namespace vesk::storage {
namespace {

TEST(LocalStoreInternalError, WrapsTracedValuesAndTextsAtTheStoreModule) {
  struct Case {
    const char* name;
    StoreError error;
    // With a message and a cause the two are joined by a colon, so "Failed to store" over
    // "Oversized: payload" reads "Failed to store: Oversized: payload"; a lone text stands by
    // itself.
    const char* display;
    const char* context;  // null: the frame carries no message
  };
  const Case cases[] = {
      {"a traced internal value",
       local_store_internal_error("Failed to write bucket",
                                  error_set::internal_from_text<error_set::InternalOnlyError>("disk full")),
       "Failed to write bucket: disk full", "Failed to write bucket"},
      {"a traced kind holding a text",
       local_store_internal_error("Failed to store", error_set::make_traced(error_set::Oversized{"payload"})),
       "Failed to store: Oversized: payload", "Failed to store"},
      {"a text", local_store_internal_error("index count mismatch"), "index count mismatch", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.error.inner.is<error_set::Internal>()) << c.name;
    EXPECT_EQ(error_set::traced_to_string(c.error), c.display) << c.name;
    // Stops the test here on a wrong count, because the next line reads element 0.
    ASSERT_EQ(c.error.trace.locations.size(), 1u) << c.name;
    const auto& frame = c.error.trace.locations[0];
    EXPECT_EQ(frame.file, error_set::kLocalStoreErrorPosition.file) << c.name;
    // A null expectation cannot be compared as text, so that case checks for an absent message
    // instead.
    if (c.context) {
      EXPECT_EQ(frame.context.view(), c.context) << c.name;
    } else {
      EXPECT_FALSE(frame.context) << c.name;
    }
  }
}

}  // namespace
}  // namespace vesk::storage
