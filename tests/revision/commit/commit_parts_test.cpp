// The pieces of a commit on their own: the merge carry record, the directory hash entries, and the
// patch-discard of nodes that were only seen in the working tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/types/typed_bytes.h"
#include "revision/commit/committed_mtimes.h"
#include "revision/commit/merge_carry.h"
#include "revision/commit/patch_discard.h"
#include "revision/commit/rehash_directory.h"
#include "revision/state/node_lookup.h"
#include "error_set/traced_text.h"
#include "commit_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

std::vector<uint8_t> carry_record(std::vector<std::string> paths, uint32_t magic = 0x4254444D, uint32_t version = 1) {
  std::vector<uint8_t> bytes(80, 0);
  put_u32(bytes, 0, magic);
  put_u32(bytes, 4, version);
  std::memset(bytes.data() + 8, 0xA1, 32);
  std::memset(bytes.data() + 40, 0xB2, 32);
  put_u32(bytes, 72, uint32_t(paths.size()));
  for (const std::string& path : paths) {
    const size_t at = bytes.size();
    bytes.resize(at + 4 + path.size());
    put_u32(bytes, at, uint32_t(path.size()));
    std::memcpy(bytes.data() + at + 4, path.data(), path.size());
  }
  return bytes;
}

TEST(MergeCarryRecordTest, ParsesPathsAndRejectsMalformedRecords) {
  auto parsed = decode_merge_dirty_tracking_carry(carry_record({"a/b.txt", "../escape", "c"}));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->first_parent.bytes[0], 0xA1);
  EXPECT_EQ(parsed->second_parent.bytes[31], 0xB2);
  EXPECT_EQ(parsed->paths, (std::vector<std::string>{"a/b.txt", "c"}));  // a path leaving the tree is skipped

  std::vector<uint8_t> truncated = carry_record({"first", "second"});
  truncated.resize(truncated.size() - 2);
  EXPECT_EQ(decode_merge_dirty_tracking_carry(truncated)->paths, std::vector<std::string>{"first"});
  std::vector<uint8_t> not_utf8 = carry_record({"ok", "\xff\xfe", "late"});
  EXPECT_EQ(decode_merge_dirty_tracking_carry(not_utf8)->paths, std::vector<std::string>{"ok"});

  std::vector<uint8_t> short_record = carry_record({});
  short_record.resize(79);
  EXPECT_FALSE(decode_merge_dirty_tracking_carry(short_record).has_value());
  EXPECT_FALSE(decode_merge_dirty_tracking_carry(carry_record({}, 0x12345678)).has_value());
  EXPECT_FALSE(decode_merge_dirty_tracking_carry(carry_record({}, 0x4254444D, 2)).has_value());
}

TEST(DirectoryHashEntryTest, LayoutAndEmptyDirectory) {
  Node node;
  node.name_hash = 0x0102030405060708;
  node.mode = 1;
  node.size = 77;
  node.address.address.bytes.fill(0xCC);
  node.address.id.bytes.fill(0xDD);
  const DirectoryHashEntry entry = directory_hash_entry(node);
  EXPECT_EQ(entry.bytes[0], 0x08);
  EXPECT_EQ(entry.bytes[7], 0x01);
  EXPECT_EQ(entry.bytes[8], 1);
  EXPECT_EQ(entry.bytes[10], 0);
  EXPECT_EQ(entry.bytes[12], 0xCC);
  EXPECT_EQ(entry.bytes[43], 0xCC);
  EXPECT_EQ(entry.bytes[44], 0xDD);
  EXPECT_EQ(entry.bytes[59], 0xDD);
  EXPECT_EQ(entry.bytes[60], 0);
  EXPECT_EQ(entry.size(), 77u);
  EXPECT_EQ(hash_directory_entries({}), base::hash_bytes_blake3({}));
}

class PatchDiscardTest : public CommitTest {};

TEST_F(PatchDiscardTest, RemovesUnstagedAdditionsAndKeepsStagedNodes) {
  StateRef state = staged_on_current();
  const NodeId kept = add_file(state, "kept", "k", kRootNode);
  stage(state, kept, node_flags::StagedModify);
  mark_dirty(state, kept, node_flags::DirtyModify);
  const NodeId fresh = add_file(state, "fresh", "f", kRootNode);
  mark_dirty(state, fresh, node_flags::DirtyAdd);
  const NodeId dir = add_dir(state, "new_dir", kRootNode);
  const NodeId inner = add_file(state, "inner", "i", dir);
  mark_dirty(state, inner, node_flags::DirtyAdd);
  const NodeId clean_dir = add_dir(state, "clean", kRootNode);
  const NodeId clean_child = add_file(state, "child", "c", clean_dir);
  mark_dirty(state, clean_child, node_flags::DirtyModify);
  stage(state, clean_child, node_flags::StagedModify);

  auto discarded = run(patch_discard_dirty_nodes(repository, states, state, kRootNode));
  ASSERT_TRUE(discarded.has_value()) << error_set::traced_to_string(discarded.error());
  EXPECT_FALSE(*discarded);  // the root is never removed

  for (const char* gone : {"fresh", "new_dir", "new_dir/inner"}) {
    auto found = run(find_node_link(state, *states, gone));
    EXPECT_TRUE(!found || !is_chain_node(found->node)) << gone;
  }
  for (const char* stays : {"kept", "clean", "clean/child"}) {
    auto found = run(find_node_link(state, *states, stays));
    EXPECT_TRUE(found && is_chain_node(found->node)) << stays;
  }
  EXPECT_EQ(node_of(state, kept).flags, node_flags::File | node_flags::StagedModify);
  EXPECT_EQ(node_of(state, clean_child).flags, node_flags::File | node_flags::StagedModify);
  EXPECT_EQ(node_of(state, kRootNode).flags & node_flags::Dirty, 0);
}

}  // namespace
}  // namespace vesk::revision::testing

namespace vesk::revision::testing {
namespace {

class MergeCarryCommitTest : public CommitTest {
 protected:
  void store_carry(std::vector<uint8_t> record) {
    auto written = run(states->objects().write(std::make_shared<const ByteBuffer>(record.begin(), record.end()),
                                               StateWriteMarks{}));
    ASSERT_TRUE(written.has_value());
    const MutableStoreKey key = merge_dirty_tracking_key();
    auto stored = run(repository->mutable_store()->store(repository->repository_id().bytes, key.hash, key.key_type(),
                                                         written->bytes));
    ASSERT_TRUE(stored.has_value());
  }
  storage::MutableValue carry_value() {
    const MutableStoreKey key = merge_dirty_tracking_key();
    auto value = run(repository->mutable_store()->get(repository->repository_id().bytes, key.hash, key.key_type()));
    return value ? *value : storage::MutableValue{};
  }
};

// A carry for other parents is cleared and its paths dropped; a malformed one is left in place.
TEST_F(MergeCarryCommitTest, ForeignCarryIsClearedAndMalformedOneKept) {
  std::vector<uint8_t> malformed = carry_record({"x"});
  malformed.resize(60);
  store_carry(malformed);
  auto none = run(consume_merge_carry(repository, base::Address{}, base::Address{}));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_NE(carry_value(), storage::MutableValue{});

  store_carry(carry_record({"a.txt", "d/b.txt"}));
  base::Address first;
  first.bytes.fill(0xA1);
  base::Address second;
  second.bytes.fill(0xB2);
  auto swapped = run(consume_merge_carry(repository, second, first));
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(*swapped, (std::vector<std::string>{"a.txt", "d/b.txt"}));
  EXPECT_EQ(carry_value(), storage::MutableValue{});

  store_carry(carry_record({"a.txt"}));
  LogCapture logs;
  auto foreign = run(consume_merge_carry(repository, first, first));
  ASSERT_TRUE(foreign.has_value());
  EXPECT_TRUE(foreign->empty());
  EXPECT_EQ(carry_value(), storage::MutableValue{});
  // The discarded carry is a detail record of the merge carry module.
  const std::vector<LogRecord> records = logs.take();
  const auto discarded = std::ranges::find_if(
      records, [](const LogRecord& r) { return r.message.find("do not match commit parents") != std::string::npos; });
  ASSERT_NE(discarded, records.end());
  EXPECT_EQ(discarded->level, static_cast<uint32_t>(base::LogLevel::Debug));
  EXPECT_EQ(discarded->target, "vesk_revision::merge_carry");
}

}  // namespace
}  // namespace vesk::revision::testing

namespace vesk::revision::testing {
namespace {

using CommittedMtimesTest = CommitTest;

// The records a commit notes reach the store whether they go out as one batch or as several batches
// of neighbouring parts of the store's groups: none is lost or held back between parts.
TEST_F(CommittedMtimesTest, EveryNotedRecordReachesTheStoreInWhicheverBatchItJoins) {
  const size_t more_than_two_whole_batches = 2 * storage::LocalMutableStore::kWholeBatchItems + 3000;
  for (const size_t count : {size_t{7}, more_than_two_whole_batches}) {
    const std::string prefix = "d" + std::to_string(count) + "/f";
    struct stat after {};
    after.st_size = 5;
    after.st_mtim.tv_sec = static_cast<time_t>(1000 + count);
    const uint64_t mtime_ms = (1000 + count) * 1000;
    CommittedMtimes mtimes;
    for (size_t n = 0; n < count; ++n) {
      mtimes.note(repository->instance_id(), prefix + std::to_string(n), after, 5, int64_t{1} << 42);
    }
    ASSERT_EQ(mtimes.size(), count);
    run(write_committed_mtimes(repository, mtimes));
    EXPECT_EQ(mtimes.size(), 0u);
    auto& local = dynamic_cast<storage::LocalMutableStore&>(*values);
    size_t found = 0;
    for (size_t n = 0; n < count; ++n) {
      const base::Address key =
          file_mtime_key(repository->instance_id(), repo_path_from_str(prefix + std::to_string(n)));
      auto value = local.get_now(repository->repository_id().bytes, key.bytes,
                                 static_cast<uint32_t>(storage::StorePartition::Untyped));
      found += value && file_mtime_record_from_value(*value).mtime_ms == mtime_ms;
    }
    EXPECT_EQ(found, count);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
