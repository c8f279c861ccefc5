/*
 * Runs check_local_changes_before_realize against a fake working tree and sorts its answers into
 * three outcomes: the change goes on, it is dropped because the disk stays as it is, or it is
 * refused with an error. A test fills FakeTree's maps with what lies on disk and what the revision
 * nodes say, builds a change with change() and passes both to check(). Log texts and counters are
 * compared as well where the outcome alone would not tell why it was reached.
 */
#include "revision/change/local_changes_check.h"

#include <gtest/gtest.h>

#include <map>

#include "base/runtime/runtime.h"
#include "revision/util/log_capture.h"

namespace vesk::revision {
namespace {

using Action = NodeChangeAction;
using testing::LogCapture;

// The ids are mere keys into FakeTree::nodes. A test that leaves one out of the map makes reading
// that node fail.
constexpr NodeId kFrom = 5;
constexpr NodeId kTo = 6;

// One byte repeated over the whole address, so two addresses are equal exactly when their seeds
// are.
base::Address address_of(uint8_t seed) {
  base::Address address;
  address.bytes.fill(seed);
  return address;
}

// The second value, 1234, is the modification time that the log line about d/edited prints further
// down.
WorkingEntry file_entry(uint64_t size) { return WorkingEntry{size, 1234, true, true, false, false}; }
WorkingEntry directory_entry() { return WorkingEntry{0, 0, true, false, true, false}; }

Node file_node(uint64_t size, uint8_t seed) {
  Node node;
  node.flags = node_flags::File;
  node.size = size;
  node.address.address = address_of(seed);
  return node;
}

// A working tree and a state in memory: entries by path, nodes by id, what the file checks answer.
class FakeTree final : public RealizeChecks {
 public:
  std::map<std::string, WorkingEntry> entries;
  std::map<NodeId, Node> nodes;
  std::map<std::string, base::Address> contents;  // content addresses of working files
  // One answer for the whole tree: check_working_file_modified ignores its path and node, so a
  // test that needs another answer sets this again between two checks.
  std::optional<FileModification> modification;   // unset: unchanged
  bool same_content = false;
  // Returned as it stands whatever directory is asked about, so a test must put in paths that lie
  // below the directory it deletes.
  std::vector<NodeChange> below;

  // Reads the same map as working_entry_info, so the two queries cannot disagree about a path.
  asio::awaitable<RealizeResult<WorkingEntry>> stat_working_path(const RepoPath& path) override {
    co_return entry_at(path);
  }
  asio::awaitable<RealizeResult<WorkingEntry>> working_entry_info(const RepoPath& path) override {
    co_return entry_at(path);
  }
  asio::awaitable<StateResult<FileModification>> check_working_file_modified(const RepoPath&, const Node&) override {
    co_return modification.value_or(FileModification{});
  }
  asio::awaitable<bool> compare_working_file_content(const RepoPath&, const Node&) override {
    co_return same_content;
  }
  asio::awaitable<std::optional<base::Address>> working_file_content_address(const RepoPath& path) override {
    auto found = contents.find(std::string(path.text()));
    if (found == contents.end()) co_return std::nullopt;
    co_return found->second;
  }
  asio::awaitable<RealizeResult<std::vector<NodeChange>>> diff_working_tree_below(const NodeChange&) override {
    co_return below;
  }
  // Looks at the id alone and ignores the state of the side. An id that is not in the map fails
  // with "no node", the text that FailuresCarryTheirContext expects at the end of its traces.
  asio::awaitable<StateResult<Node>> read_node(const NodeChangeState& side) override {
    auto found = nodes.find(side.node);
    if (found == nodes.end()) co_return std::unexpected(error_set::internal_from_text<error_set::StateError>("no node"));
    co_return found->second;
  }

 private:
  // A path without an entry gives a default WorkingEntry and no error. This is how the tests
  // describe a file that was deleted locally: they leave it out of the map.
  WorkingEntry entry_at(const RepoPath& path) const {
    auto found = entries.find(std::string(path.text()));
    return found == entries.end() ? WorkingEntry{} : found->second;
  }
};

// Sets flags on the from side alone, which is enough to mark a deleted node as a link. The flags
// of the to side keep their default.
NodeChange change(Action action, std::string_view path, NodeId from, NodeId to, NodeFlags from_flags = 0) {
  NodeChange c;
  c.action = action;
  c.path = repo_path_from_str(path);
  c.from.node = from;
  c.from.flags = from_flags;
  c.to.node = to;
  return c;
}

enum class Outcome { Realized, Dropped, Refused };

// An error counts as Refused, but its text must also be the one refusal message. Any other
// failure, such as a node that cannot be read, is reported here even if the test expects Refused.
Outcome check(FakeTree& tree, NodeChange c, bool keep, RealizeCounters& counters) {
  auto checked = base::block_on(check_local_changes_before_realize(std::move(c), tree, counters, keep));
  if (!checked) {
    EXPECT_EQ(error_set::traced_to_string(checked.error()), "Local modifications prevent synchronization");
    return Outcome::Refused;
  }
  // Success has two forms: a result holding something to carry out is Realized, an empty one is
  // Dropped.
  return *checked ? Outcome::Realized : Outcome::Dropped;
}

// For tests that do not look at the counters. They start from zero at each call.
Outcome check(FakeTree& tree, NodeChange c, bool keep) {
  RealizeCounters counters;
  return check(tree, std::move(c), keep, counters);
}

TEST(LocalChangesCheck, ALocallyDeletedFileIsKeptOnlyWithTheKeepOption) {
  LogCapture logs;
  FakeTree tree;
  // The tree gets nodes but no entries, so a/b is known to the revision and absent on disk.
  tree.nodes[kFrom] = file_node(10, 1);
  tree.nodes[kTo] = file_node(12, 2);
  EXPECT_EQ(check(tree, change(Action::Keep, "a/b", kFrom, kTo), true), Outcome::Dropped);
  EXPECT_TRUE(logs.contains("Keeping modified file as locally deleted: a/b"));
  EXPECT_EQ(check(tree, change(Action::Keep, "a/b", kFrom, kTo), false), Outcome::Realized);
  // An Add has no from node, so the absent path is no local deletion that could be kept, and the
  // file is written even with the keep option.
  EXPECT_EQ(check(tree, change(Action::Add, "a/b", kNoNode, kTo), true), Outcome::Realized);
}

TEST(LocalChangesCheck, AFileOverAnIncomingFile) {
  // disk_content is the seed of the working file's address and same_bytes is the answer of the
  // byte comparison. In the fourth row 12 bytes of content 3 meet 12 bytes of content 2: the
  // addresses differ, and the byte comparison alone makes the change superfluous. The last row
  // differs from it in that answer only and is refused.
  struct Case {
    const char* name;
    uint64_t disk_size;
    uint8_t disk_content;
    bool same_bytes;
    bool keep;
    Outcome outcome;
  };
  // The incoming file has 12 bytes of content 2.
  const Case cases[] = {
      {"already holds the incoming content", 12, 2, false, false, Outcome::Dropped},
      {"other content, other size", 30, 3, false, false, Outcome::Refused},
      {"other content, other size, kept", 30, 3, false, true, Outcome::Dropped},
      {"same size and bytes although the address differs", 12, 3, true, false, Outcome::Dropped},
      {"same size, other bytes", 12, 3, false, false, Outcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    FakeTree tree;
    tree.nodes[kTo] = file_node(12, 2);
    tree.entries["f"] = file_entry(c.disk_size);
    tree.contents["f"] = address_of(c.disk_content);
    tree.same_content = c.same_bytes;
    EXPECT_EQ(check(tree, change(Action::Add, "f", kNoNode, kTo), c.keep), c.outcome);
    // The log is compared for refusals only. The last row prints 12 bytes for both sizes, so equal
    // sizes do not keep the message from appearing.
    if (c.outcome == Outcome::Refused) {
      EXPECT_TRUE(logs.contains(fmt::format(
          "File has local changes: f (incoming size 12 bytes, file system size {} bytes)", c.disk_size)));
    }
  }
}

// A merge that keeps this side's bytes and takes the other side's executable bit: the change goes
// from this side's file to the same node, the bit given beside it. A working file edited since is a
// local change that the bit's change would overwrite; one that holds those bytes with the incoming
// bit already is none.
TEST(LocalChangesCheck, AMergedBitIsCheckedAsTheIncomingMode) {
  struct Case {
    const char* name;
    uint64_t disk_size;
    uint8_t disk_content;
    bool disk_executable;
    bool keep;
    Outcome outcome;
  };
  // This side's file has 12 bytes of content 2 and no executable bit; the merge makes it executable.
  const Case cases[] = {
      {"edited since", 9, 3, false, false, Outcome::Refused},
      {"edited since and made executable", 9, 3, true, false, Outcome::Refused},
      {"edited since, kept", 9, 3, false, true, Outcome::Dropped},
      {"made executable already", 12, 2, true, false, Outcome::Dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree;
    tree.nodes[kFrom] = file_node(12, 2);
    WorkingEntry entry = file_entry(c.disk_size);
    entry.is_executable = c.disk_executable;
    tree.entries["f"] = entry;
    tree.contents["f"] = address_of(c.disk_content);
    // All rows report the file as modified, also the last one, where the reported address is that
    // of content 2, which the node already has. Its Dropped therefore cannot come from an
    // "unchanged" answer; it needs the comparison of content and bit with the incoming ones.
    tree.modification = FileModification{true, address_of(c.disk_content)};
    NodeChange merged = change(Action::Keep, "f", kFrom, kFrom);
    // Both sides name the same node, whose own mode is 0, so this value is the only thing that
    // tells the incoming file from the old one.
    merged.merged_mode = 1;
    EXPECT_EQ(check(tree, std::move(merged), c.keep), c.outcome);
  }
}

TEST(LocalChangesCheck, IncomingDeletions) {
  LogCapture logs;
  FakeTree tree;
  tree.nodes[kFrom] = file_node(10, 1);
  tree.entries["f"] = file_entry(10);

  // Shared by the next three checks, so the numbers add up: the first check counts one unchanged
  // file, and the refused and the dropped one count a modified file each, which gives 2.
  RealizeCounters counters;
  EXPECT_EQ(check(tree, change(Action::Delete, "f", kFrom, kNoNode), false, counters), Outcome::Realized);
  EXPECT_EQ(counters.unchanged_files.load(), 1u);

  // Seed 9 differs from the node's seed 1, so from here on the working file counts as edited.
  tree.modification = FileModification{true, address_of(9)};
  EXPECT_EQ(check(tree, change(Action::Delete, "f", kFrom, kNoNode), false, counters), Outcome::Refused);
  EXPECT_TRUE(logs.contains("Deleted file is currently modified in file system: f"));
  EXPECT_EQ(check(tree, change(Action::Delete, "f", kFrom, kNoNode), true, counters), Outcome::Dropped);
  EXPECT_EQ(counters.modified_files.load(), 2u);

  // The modification set above still stands, yet the deletion goes ahead without the keep option:
  // a from side flagged as a link is not compared with the disk.
  EXPECT_EQ(check(tree, change(Action::Delete, "f", kFrom, kNoNode, node_flags::Link), false), Outcome::Realized);
  EXPECT_TRUE(logs.contains("Link is for delete, skipping filesystem verification"));
}

TEST(LocalChangesCheck, ADirectoryIsDeletedOnlyWhenNothingBelowItWasEdited) {
  FakeTree tree;
  // A default node has no File flag and so stands for a directory.
  Node directory;
  tree.nodes[kFrom] = directory;
  tree.nodes[7] = file_node(10, 1);
  tree.entries["d"] = directory_entry();
  // Node 8 is not in the map, so reading it would end in the "no node" error. Together with the
  // next change this shows that files added or deleted locally below a directory do not hold up
  // its deletion.
  tree.below.push_back(change(Action::Add, "d/new", kNoNode, 8));
  tree.below.push_back(change(Action::Delete, "d/gone", 7, kNoNode));
  EXPECT_EQ(check(tree, change(Action::Delete, "d", kFrom, kNoNode), false), Outcome::Realized);

  // Created after the first check, so that the three records expected below come from the second
  // check alone.
  LogCapture logs;
  tree.entries["d/edited"] = file_entry(20);
  tree.contents["d/edited"] = address_of(4);
  // Node 7 has 10 bytes of content 1 and the disk has 20 bytes of content 4. This single edited
  // file turns the outcome from Realized to Refused.
  tree.below.push_back(change(Action::Keep, "d/edited", 7, 7));
  EXPECT_EQ(check(tree, change(Action::Delete, "d", kFrom, kNoNode), false), Outcome::Refused);
  const std::string hash_of_4 = base::address32_to_hex_string(address_of(4));
  const std::string hash_of_1 = base::address32_to_hex_string(address_of(1));
  auto records = logs.take();
  // Must stop the test on a mismatch, since the lines below index the records directly.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, 5u);
  EXPECT_EQ(records[0].message, "Deleted directory has modified files in file system: d");
  EXPECT_EQ(records[1].level, 3u);
  EXPECT_EQ(records[1].message, "  M d/edited : size 20 hash " + hash_of_4 + " mtime 1234");
  // The detail lines come as a pair: first the file as it lies on disk, then node 7 as the
  // revision has it, with its size 10 and the hash of content 1.
  EXPECT_EQ(records[2].message, "  Revision state   : mode 0 size 10 hash " + hash_of_1);

  // With the keep option the directory stays, without looking below it.
  EXPECT_EQ(check(tree, change(Action::Delete, "d", kFrom, kNoNode), true), Outcome::Dropped);
}

TEST(LocalChangesCheck, KindChangesFollowTheKeepOption) {
  FakeTree tree;
  Node directory;
  // kTo is a directory and kTo + 1 a file, so a row picks the incoming kind by its id and the kind
  // on disk by its path.
  tree.nodes[kTo] = directory;
  tree.nodes[kTo + 1] = file_node(3, 3);
  tree.entries["file"] = file_entry(5);
  tree.entries["dir"] = directory_entry();
  struct Case {
    const char* path;
    NodeId to;
    bool keep;
    Outcome outcome;
  };
  const Case cases[] = {
      {"file", kTo, true, Outcome::Dropped},      // a file where a directory comes in
      {"file", kTo, false, Outcome::Realized},
      {"dir", kTo + 1, true, Outcome::Dropped},   // a directory where a file comes in
      {"dir", kTo + 1, false, Outcome::Realized},
      {"dir", kTo, true, Outcome::Realized},      // a directory over a directory
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(tree, change(Action::Add, c.path, kNoNode, c.to), c.keep), c.outcome) << c.path << c.keep;
  }
}

TEST(LocalChangesCheck, FailuresCarryTheirContext) {
  FakeTree tree;
  // No nodes are added, so whichever side is read first decides the error.
  tree.entries["f"] = file_entry(5);
  RealizeCounters counters;
  // Called directly because check() accepts no error text but the refusal. Both nodes are missing
  // here and the from side's failure is reported; the change below has no from node, so the to
  // side's message appears.
  auto missing_from = base::block_on(
      check_local_changes_before_realize(change(Action::Keep, "f", kFrom, kTo), tree, counters, false));
  ASSERT_FALSE(missing_from);
  EXPECT_EQ(error_set::traced_to_string(missing_from.error()), "Failed to find node: no node");
  auto missing_to = base::block_on(
      check_local_changes_before_realize(change(Action::Add, "f", kNoNode, kTo), tree, counters, false));
  ASSERT_FALSE(missing_to);
  EXPECT_EQ(error_set::traced_to_string(missing_to.error()), "Failed loading node: no node");
}

}  // namespace
}  // namespace vesk::revision
