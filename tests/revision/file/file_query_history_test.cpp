// The file history: the start revision's own change, the chain of previous changes each revision
// keeps per file, the backward search for a removed file, the length bound and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/types/typed_bytes.h"
#include "revision/file/file_history.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/state_object_store.h"
#include "file_query_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// One entry of a revision's delta block. The actions seen in these tests are 0 for a change, 1 for
// an addition and 2 for a removal.
struct DeltaRecord {
  NodeId node;
  uint16_t action;
};

class FileHistoryTest : public FileQueryTest {
 protected:
  // Packs each record into 12 bytes: the node id little-endian in bytes 0 to 3 and the action in
  // byte 8, the rest zero. Node 2 with action 1 gives 2,0,0,0,0,0,0,0,1,0,0,0. Only the low byte
  // of the action is written, which is enough for the values used here. Call it before `store`, so
  // that the stored state refers to the block.
  void set_delta(const StateRef& state, const std::vector<DeltaRecord>& records) {
    std::vector<uint8_t> bytes;
    for (const DeltaRecord& record : records) {
      const uint8_t entry[12] = {uint8_t(record.node), uint8_t(record.node >> 8), uint8_t(record.node >> 16),
                                 uint8_t(record.node >> 24), 0, 0, 0, 0, uint8_t(record.action), 0, 0, 0};
      bytes.insert(bytes.end(), entry, entry + 12);
    }
    auto written = run(reader->objects().write(std::make_shared<const ByteBuffer>(bytes.begin(), bytes.end()),
                                               StateWriteMarks{}));
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(set_state_delta_block(*state, *written, uint32_t(records.size())).has_value());
  }
  // Records that node `node` of `state` changed last in `previous`, where it was `previous_node`.
  void set_previous(const StateRef& state, NodeId node, const base::Address& previous, NodeId previous_node,
                    uint16_t action) {
    // Metadata blocks hold 512 records each, so node 513 is slot 1 of block 1.
    auto block = run(get_file_metadata_block(state, *reader, node / 512));
    ASSERT_TRUE(block.has_value());
    NodeFileMetadata record;
    record.revision[0] = previous;
    record.node[0] = previous_node;
    record.action[0] = action;
    set_file_metadata_record(*state, *block, node / 512, node % 512, record);
  }

  // Three revisions: f.txt added in 1, changed in 2, gone in 3.
  void build_line() {
    // The revisions must be stored in this order, because each one needs the address of the one
    // before it, as its parent and in the previous-change record.
    StateRef first = new_empty_state();
    const NodeId added = add(first, stored_file("f.txt", "one\n"), "f.txt");
    set_delta(first, {{added, 1}});
    rev1 = store(first, 1);

    StateRef second = new_empty_state();
    add(second, stored_file("other.txt", "x\n"), "other.txt");
    changed = add(second, stored_file("f.txt", "two\n"), "f.txt");
    set_delta(second, {{changed, 0}});
    // The node id is kept per revision: `changed` is the id of f.txt in this state and `added` its
    // id in revision 1. The two need not be equal, since other.txt is added first here.
    set_previous(second, changed, rev1, added, 1);
    rev2 = store(second, 2, rev1);

    // This state gets neither a delta nor a previous-change record, so the removal of f.txt can
    // only be found by going back through the parent.
    StateRef third = new_empty_state();
    add(third, stored_file("other.txt", "x\n"), "other.txt");
    rev3 = store(third, 3, rev2);
  }

  // `revision` picks one of the stored addresses: "3", "2", and anything else means the first. A
  // `length` of 0 sets no bound.
  FileHistoryResult history(std::string revision, std::string path = "f.txt", uint32_t length = 0) {
    FileHistoryRequest request;
    request.path = (tree.path() / path).string();
    request.revision = base::address32_to_hex_string(revision == "3" ? rev3 : revision == "2" ? rev2 : rev1);
    request.length = length;
    return run(file_history(repository, request, [this](std::span<const uint8_t>) {
      ++metadata_blobs;
      return Result<void, error_set::MetadataError>{};
    }));
  }

  std::vector<uint64_t> numbers() {
    std::vector<uint64_t> out;
    for (const auto& seen : events_of(VESK_EVENT_FILE_HISTORY)) out.push_back(seen.number);
    return out;
  }
  std::vector<uint32_t> actions() {
    std::vector<uint32_t> out;
    for (const auto& seen : events_of(VESK_EVENT_FILE_HISTORY)) out.push_back(seen.kind);
    return out;
  }

  // Filled by build_line, so a test must call that before `history`.
  base::Address rev1, rev2, rev3;
  NodeId changed = kNoNode;
  int metadata_blobs = 0;
};

TEST_F(FileHistoryTest, AFileAddedInTheStartRevisionHasOneEntry) {
  build_line();
  ASSERT_TRUE(history("1").has_value());
  EXPECT_EQ(numbers(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(actions(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(events_of(VESK_EVENT_FILE_HISTORY)[0].path, "f.txt");
  EXPECT_EQ(events_of(VESK_EVENT_FILE_HISTORY)[0].size, 4u);
}

TEST_F(FileHistoryTest, TheChainIsFollowedBackToTheAddition) {
  build_line();
  ASSERT_TRUE(history("2").has_value());
  EXPECT_EQ(numbers(), (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(actions(), (std::vector<uint32_t>{0, 1}));
}

// Revision 3 has no node for the file, so its entry carries an empty path and size 0. The search
// then finds f.txt in revision 2, and the chain goes on from there to its addition.
TEST_F(FileHistoryTest, ARemovedFileIsFoundInAnAncestorAndItsRemovalReported) {
  build_line();
  ASSERT_TRUE(history("3").has_value());
  EXPECT_EQ(numbers(), (std::vector<uint64_t>{3, 2, 1}));
  EXPECT_EQ(actions(), (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_EQ(events_of(VESK_EVENT_FILE_HISTORY)[0].path, "");
  EXPECT_EQ(events_of(VESK_EVENT_FILE_HISTORY)[0].size, 0u);
}

// The fourth state has no delta, so the start revision adds no entry of its own. The single
// permitted step reaches revision 2, and the bound stops the chain before revision 1.
TEST_F(FileHistoryTest, LengthBoundsTheChainSteps) {
  build_line();
  StateRef fourth = new_empty_state();
  NodeId node = add(fourth, stored_file("f.txt", "three\n"), "f.txt");
  set_previous(fourth, node, rev2, changed, 0);
  // Reusing `rev3` makes history("3") start at the fourth state.
  rev3 = store(fourth, 4, rev2);
  ASSERT_TRUE(history("3", "f.txt", 1).has_value());
  EXPECT_EQ(numbers(), (std::vector<uint64_t>{2}));
}

// A revision and a branch together are refused as invalid options. A file that no ancestor holds
// is reported as not found only after the backward search. The final check covers all three calls:
// none of them may send an event.
TEST_F(FileHistoryTest, Refusals) {
  build_line();
  FileHistoryRequest both;
  both.path = (tree.path() / "f.txt").string();
  both.revision = "1";
  both.branch = "main";
  auto refused = run(file_history(repository, both, nullptr));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), ErrorKind::Internal);
  EXPECT_NE(error_set::traced_to_string(refused.error()).find("Invalid options"), std::string::npos);

  auto missing = history("3", "never.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().inner.kind(), ErrorKind::FileNotFound);

  FileHistoryRequest outside;
  outside.path = "/elsewhere/f.txt";
  auto escaped = run(file_history(repository, outside, nullptr));
  ASSERT_FALSE(escaped.has_value());
  EXPECT_TRUE(events_of(VESK_EVENT_FILE_HISTORY).empty());
}

}  // namespace
}  // namespace vesk::revision::testing
