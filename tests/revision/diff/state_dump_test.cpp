// The state dump: one event per visited node, depth first and in pre-order, with the node's path
// (directories end in "/"), fields and pointer text; the depth limit; links followed into the linked
// repository's state; a free slot ending its chain; a node reached from the wrong parent.
#include "revision/diff/state_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/state/node_blocks.h"
#include "revision/state/store_state.h"
#include "../state/state_fixture.h"
#include "../util/log_capture.h"
#include "vesk/events.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// Owns copies of the strings, so a test can compare them after the event and its buffers are gone.
struct SeenNode {
  std::string path;
  uint32_t node = 0;
  uint32_t parent = 0;
  uint32_t sibling = 0;
  uint16_t mode = 0;
  uint64_t size = 0;
  uint16_t flags = 0;
  std::string detail;
};

std::mutex dump_seen_mutex;
// One list for the whole process, created at first use. It outlives each test, which is why SetUp
// empties it.
std::vector<SeenNode>& seen_nodes() {
  static std::vector<SeenNode> seen;
  return seen;
}

// The text must have a terminator just past its length, for readers that treat it as a C string.
// The copy itself goes by length.
std::string dump_text_of(const VeskCString& text) {
  EXPECT_EQ(text.ptr[text.len], '\0');
  return std::string(text.ptr, text.len);
}

void record(const VeskEvent& event, std::shared_ptr<const void>) {
  // A failed ASSERT returns from this function, so the payload of another event type is never read
  // as a dump event.
  ASSERT_EQ(event.type, VESK_EVENT_STATE_DUMP_NODE);
  auto data = vesk_test::event_payload<VeskRepositoryStateDumpEventData>(event);
  std::lock_guard guard(dump_seen_mutex);
  seen_nodes().push_back(SeenNode{dump_text_of(data.path), data.node, data.parent, data.sibling, data.mode, data.size,
                                  data.flags, dump_text_of(data.detail)});
}

std::vector<std::string> paths_seen() {
  std::vector<std::string> out;
  for (const auto& seen : seen_nodes()) out.push_back(seen.path);
  return out;
}

class StateDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // Emptied before the sender is installed, so the list holds only events of the current test.
    seen_nodes().clear();
    base::set_call_event_sender(&record);
  }
  // The sender is global and would otherwise keep recording for whatever runs next in the process.
  void TearDown() override { base::set_call_event_sender(nullptr); }

  // root: top.txt, Docs/ { sub/ { b.txt }, a.txt }, in chain order (a new child goes to the front).
  void build_tree() {
    // Creation order decides chain order. Docs comes before top.txt here and so ends the root's
    // chain; sub is created after a.txt and so is visited before it.
    docs = add(state, *repo, directory_record("Docs"), "Docs", kRootNode);
    a = add(state, *repo, file_record("a.txt", 11), "a.txt", docs);
    sub = add(state, *repo, directory_record("sub"), "sub", docs);
    b = add(state, *repo, file_record("b.txt", 22), "b.txt", sub);
    top = add(state, *repo, file_record("top.txt", 33), "top.txt", kRootNode);
  }

  // Starts one visit at node, checking it against parent, and returns the next sibling named by
  // that node, or nothing at the end of the chain. A null state means the fixture's own.
  StateResult<std::optional<NodeId>> dump(NodeId node, NodeId parent, uint64_t max_depth,
                                          StateRef in = nullptr) {
    RepoPathBuf path = new_path_buffers();
    auto result = run(dump_repository_state(repo, in ? in : state, DumpVisit{node, parent, 0, max_depth}, path));
    // The visit extends and shortens one shared buffer on its way down and up. Text left behind
    // would prefix the paths of later siblings. Tests that expect an error come through here too,
    // so this also holds after a failed visit.
    EXPECT_TRUE(path.text.empty()) << "the visit leaves the path as it found it";
    return result;
  }

  // Reads the record back from the state, because links such as a directory's child are set by
  // later additions. The id must exist, since the result is dereferenced unchecked.
  Node record_of(NodeId id) { return *run(read_node_in_state(state, *repo, id)); }

  std::shared_ptr<MemoryRepository> repo = new_memory_repository(1);
  StateRef state = new_empty_state();
  NodeId docs = 0, a = 0, sub = 0, b = 0, top = 0;
};

TEST_F(StateDump, ReportsEveryNodeDepthFirstWithItsFieldsAndText) {
  build_tree();
  // The visit begins at Docs, not at the root, so top.txt does not appear.
  auto result = dump(docs, kRootNode, 0);
  ASSERT_TRUE(result.has_value()) << error_set::traced_to_string(result.error());
  EXPECT_FALSE(result->has_value()) << "Docs ends the root's chain";

  EXPECT_EQ(paths_seen(), (std::vector<std::string>{"Docs/", "Docs/sub/", "Docs/sub/b.txt", "Docs/a.txt"}));
  const auto& seen = seen_nodes();
  ASSERT_EQ(seen.size(), 4u);
  const Node docs_record = record_of(docs);
  EXPECT_EQ(seen[0].node, docs);
  EXPECT_EQ(seen[0].parent, kRootNode);
  EXPECT_EQ(seen[0].sibling, docs_record.sibling);
  // The pointer text depends on the kind of node: a directory names its first child, here sub,
  // while the file further down gives its address.
  EXPECT_EQ(seen[0].detail, "child " + std::to_string(docs_record.child));
  const Node b_record = record_of(b);
  EXPECT_EQ(seen[2].node, b);
  EXPECT_EQ(seen[2].parent, sub);
  // The 22 is the number build_tree passed to file_record for b.txt.
  EXPECT_EQ(seen[2].size, 22u);
  EXPECT_EQ(seen[2].flags, b_record.flags);
  EXPECT_EQ(seen[2].mode, b_record.mode);
  EXPECT_EQ(seen[2].detail, "addr " + base::address_with_id_to_string(b_record.address));
}

// The starting node is level 1. A limit of 1 gives Docs/ alone, 2 adds its direct children, 3
// reaches b.txt, and 0 means no limit.
TEST_F(StateDump, TheDepthLimitCountsTheLevelsWritten) {
  build_tree();
  struct Case {
    uint64_t max_depth;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {1, {"Docs/"}},
      {2, {"Docs/", "Docs/sub/", "Docs/a.txt"}},
      {3, {"Docs/", "Docs/sub/", "Docs/sub/b.txt", "Docs/a.txt"}},
      {0, {"Docs/", "Docs/sub/", "Docs/sub/b.txt", "Docs/a.txt"}},
  };
  for (const auto& c : cases) {
    // Several dumps run within one test, so the list has to be emptied between them.
    seen_nodes().clear();
    ASSERT_TRUE(dump(docs, kRootNode, c.max_depth).has_value());
    EXPECT_EQ(paths_seen(), c.paths) << "max_depth " << c.max_depth;
  }
}

TEST_F(StateDump, AVisitNamesTheNextSiblingOfItsNode) {
  build_tree();
  auto result = dump(sub, docs, 0);
  ASSERT_TRUE(result.has_value());
  // The next sibling is only returned, not visited: a.txt is missing from the paths below.
  // Continuing along the chain is up to the caller.
  EXPECT_EQ(*result, std::optional<NodeId>(a));
  EXPECT_EQ(paths_seen(), (std::vector<std::string>{"sub/", "sub/b.txt"}));
  auto last = dump(a, docs, 0);
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->has_value()) << "the end of the chain names no sibling";
}

TEST_F(StateDump, LinksAreFollowedIntoTheLinkedState) {
  auto linked = new_memory_repository(2);
  // Without this registration the outer repository cannot resolve the id in the link, as the next
  // test shows.
  repo->add_linked(linked->repository_id(), linked);
  auto linked_state = new_empty_state();
  const NodeId inner = add(linked_state, *linked, directory_record("inner"), "inner", kRootNode);
  add(linked_state, *linked, file_record("deep.txt", 3), "deep.txt", inner);
  // A link refers to a stored revision by address, so the linked state has to be complete and
  // stored before the link is built.
  const base::Address revision = *run(store_revision_state(linked_state, linked));

  Node link = directory_record("ext");
  link.flags = node_flags::Link;
  // The child of a link is a node id in the linked state, not in the state that holds the link.
  link.child = inner;
  link.address = base::AddressWithId{revision, linked->repository_id()};
  const NodeId mount = add(state, *repo, link, "ext", kRootNode);

  ASSERT_TRUE(dump(mount, kRootNode, 0).has_value());
  // The link itself has no trailing slash although its record began as a directory, because its
  // flags were replaced by Link. Paths below it continue from the mount name.
  EXPECT_EQ(paths_seen(), (std::vector<std::string>{"ext", "ext/inner/", "ext/inner/deep.txt"}));
  EXPECT_EQ(seen_nodes()[0].detail, "link " + base::id16_to_hex_string(linked->repository_id()) + " rev " +
                                        base::address32_to_hex_string(revision) + " node " + std::to_string(inner));

  seen_nodes().clear();
  ASSERT_TRUE(dump(mount, kRootNode, 1).has_value());
  EXPECT_EQ(paths_seen(), (std::vector<std::string>{"ext"})) << "the limit stops at the link too";
}

TEST_F(StateDump, AnUnreachableLinkedRepositoryFailsAfterTheLinksOwnEvent) {
  Node link = directory_record("ext");
  link.flags = node_flags::Link;
  link.child = kRootNode;
  // No repository with this id was added to repo, so opening the linked state has to fail.
  link.address = base::AddressWithId{base::Address{}, base::Id16{{9}}};
  const NodeId mount = add(state, *repo, link, "ext", kRootNode);
  auto result = dump(mount, kRootNode, 0);
  ASSERT_FALSE(result.has_value());
  // The link's event is sent before the linked repository is opened, so it is seen even though the
  // visit fails.
  EXPECT_EQ(paths_seen(), (std::vector<std::string>{"ext"}));
}

TEST_F(StateDump, AFreeSlotEndsTheChainWithALogLine) {
  build_tree();
  auto block = *run(get_node_block(state, *repo, node_block_of(sub)));
  // Only the flags of sub change. Docs still points to this slot and the slot still has its
  // sibling link, so the dump arrives here and must decide not to go on to a.txt.
  change_node_block(*state, block, node_block_of(sub), [&](NodeBlockData& data) {
    Node freed = data.node(node_slot_of(sub));
    freed.flags = node_flags::Discarded;
    data.set_node(node_slot_of(sub), freed);
  });
  LogCapture logs;
  // A free slot is not an error: the visit succeeds and leaves only the log line behind.
  ASSERT_TRUE(dump(docs, kRootNode, 0).has_value());
  EXPECT_EQ(paths_seen(), (std::vector<std::string>{"Docs/"})) << "a.txt after the free slot is not visited";
  EXPECT_TRUE(logs.contains("Ignoring discarded node " + std::to_string(sub)));
}

TEST_F(StateDump, ANodeReachedFromTheWrongParentFails) {
  build_tree();
  // The record of b names sub as its parent, while the visit claims to come from docs.
  auto result = dump(b, docs, 0);
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().inner.is<error_set::InvalidNodeHierarchy>());
  const error_set::NodeHierarchy hierarchy = result.error().inner.value().hierarchy();
  EXPECT_EQ(hierarchy.node, b);
  EXPECT_EQ(hierarchy.expected_parent, docs);
  EXPECT_EQ(hierarchy.actual_parent, sub);
  // The parent is checked before the event is sent, so a misplaced node is never reported.
  EXPECT_TRUE(seen_nodes().empty());
}

}  // namespace
}  // namespace vesk::revision::testing
