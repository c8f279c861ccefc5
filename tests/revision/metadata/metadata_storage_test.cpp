// Storing a metadata blob: a failed write names the store it went to.
#include "revision/metadata/metadata_storage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "revision/metadata/metadata_blob.h"
#include "../state/memory_repository.h"

namespace vesk::revision {
namespace {

// Makes writes fail in a memory repository and checks that the error trace ends with the context
// given to store_metadata_blob, or with its default when none is given.
TEST(MetadataStorage, AFailedWriteCarriesTheContextOfItsStore) {
  testing::MemoryRepository repository;
  repository.fail_writes(true);
  MetadataBlob blob = new_metadata_buffer();
  metadata_blob_set_string(blob, "path", "/work/copy");
  struct Case {
    std::optional<std::string_view> context;
    std::string_view expected;
  };
  // The first case passes no context and so pins the default text; the second shows that a
  // caller's text replaces it.
  const Case cases[] = {{std::nullopt, "writing metadata"}, {"writing metadata (local)", "writing metadata (local)"}};
  for (const Case& c : cases) {
    auto stored = c.context ? testing::run(store_metadata_blob(repository, blob, *c.context))
                            : testing::run(store_metadata_blob(repository, blob));
    ASSERT_FALSE(stored.has_value()) << c.expected;
    // The last location in the trace is the one compared, so a context added after it would fail
    // the test.
    EXPECT_EQ(stored.error().trace.locations.back().context.view(), c.expected);
  }
}

}  // namespace
}  // namespace vesk::revision
