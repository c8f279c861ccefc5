/*
 * Writes single nodes into a temporary working tree and checks the file, the returned status, the
 * progress counters and the error trace. Most tests go through the fixture's `write`, which hands
 * the fixture's repository, provider and progress to write_node_file; the last one takes the
 * repository's own provider instead. Content comes from the store that stored_file fills, so a
 * test provokes a failed read by changing a node's address after storing it. The progress object
 * is shared by all writes of a test, which makes its counters running totals.
 */
#include "revision/realize/write_node_file.h"

#include <sys/stat.h>

#include "realize_fixture.h"
#include "revision/scan/mtime_records.h"

namespace vesk::revision::testing {
namespace {

class WriteNodeFileTest : public RealizeTest {
 protected:
  // Runs the write to its end on the calling side, so the file and the counters can be checked as
  // soon as it returns.
  RealizeResult<ProviderFileStatus> write(std::string_view path, const Node& node) {
    return run(write_node_file(repository, provider, repo_path_from_str(path), progress, node));
  }
};

TEST_F(WriteNodeFileTest, WritesStoredContentMakingParentsAndCountsIt) {
  const std::string text(70000, 'q');
  const Node node = stored_file("deep.txt", text);
  auto written = write("a/b/deep.txt", node);
  ASSERT_TRUE(written.has_value()) << display(written);
  EXPECT_EQ(read_text(at("a/b/deep.txt")), text);
  EXPECT_TRUE(written->exists && written->is_file);
  EXPECT_EQ(written->size, text.size());
  EXPECT_EQ(progress->files_done.load(), 1u);
  EXPECT_EQ(progress->bytes_done.load(), text.size());
  // Content goes through a temporary file named after the target with this suffix; after success
  // it has to be gone.
  EXPECT_FALSE(std::filesystem::exists(at("a/b/deep.txt.~vesktemp")));
}

TEST_F(WriteNodeFileTest, EmptyNodeTruncatesWithoutReadingTheStore) {
  tree.write("top", "old content");
  Node node = stored_file("top", "");
  // A size of zero decides the outcome before the address matters: a lookup under this one would
  // fail the write.
  node.address.address.bytes.fill(0xEE);  // nothing is stored under it
  auto written = write("top", node);
  ASSERT_TRUE(written.has_value()) << display(written);
  EXPECT_EQ(std::filesystem::file_size(at("top")), 0u);
  EXPECT_EQ(progress->files_done.load(), 1u);
  EXPECT_EQ(progress->bytes_done.load(), 0u);
}

TEST_F(WriteNodeFileTest, ModeBitZeroAddsTheExecuteBits) {
  for (const uint16_t mode : {uint16_t(0), uint16_t(1)}) {
    const std::string name = "tool" + std::to_string(mode);
    ASSERT_TRUE(write(name, stored_file(name, "#!/bin/sh\n", mode)).has_value());
    struct stat metadata {};
    ASSERT_EQ(::stat(at(name).c_str(), &metadata), 0);
    // All three execute bits, for owner, group and others, have to be set for mode 1. For mode 0
    // the masked value must differ from 0111.
    EXPECT_EQ((metadata.st_mode & 0111) == 0111, mode == 1) << name;
  }
}

TEST_F(WriteNodeFileTest, FailuresNameTheirStepAndCountNothing) {
  // `plain` is a regular file, so it can't become the parent directory that plain/inner needs.
  tree.write("plain", "x");
  auto below_file = write("plain/inner", stored_file("inner", "abc"));
  ASSERT_FALSE(below_file.has_value());
  EXPECT_TRUE(trace_has(below_file.error(), "Failed during internal filesystem operation"));

  Node missing = stored_file("gone", "");
  // The non-zero size makes the write go to the store, where the changed address has no content;
  // with size 0 it would succeed as an empty file.
  missing.size = 12;
  missing.address.address.bytes.fill(0xAB);
  auto unreadable = write("gone", missing);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(trace_has(unreadable.error(), "Failed to sync file gone"));
  EXPECT_TRUE(trace_has(unreadable.error(), "Failed to read file"));
  EXPECT_FALSE(std::filesystem::exists(at("gone")));
  // Covers both failures above, since they share the progress object.
  EXPECT_EQ(progress->files_done.load(), 0u);
}

// A record vouched for the file that stood at the path against the node it had then; written over
// by another node, the path has none, so that the old file, should it come back unchanged, is read
// again rather than passed for the new node.
TEST_F(WriteNodeFileTest, ClearsThePathsModificationTimeRecord) {
  const RepoPath path = repo_path_from_str("d/kept.txt");
  const FileStamp old_file{1234567, 0, 1234567000000, 42, 5};
  run(record_file_mtime(repository, path, old_file, 1234567 + 60000));
  // Confirms that a record is in place before the write. Otherwise the empty record expected at
  // the end would prove nothing.
  ASSERT_EQ(run(load_file_mtime(repository, path)), file_mtime_record_of(old_file));
  ASSERT_TRUE(write("d/kept.txt", stored_file("kept.txt", "other")).has_value());
  EXPECT_EQ(run(load_file_mtime(repository, path)), FileMtimeRecord{});
}

TEST_F(WriteNodeFileTest, ThroughTheRepositoryProvider) {
  // No provider is passed here, unlike in the fixture's `write`.
  ASSERT_TRUE(run(provider_write_node_file(repository, repo_path_from_str("via"), progress,
                                           stored_file("via", "abc")))
                  .has_value());
  EXPECT_EQ(read_text(at("via")), "abc");
}

}  // namespace
}  // namespace vesk::revision::testing
