// Diffs of two states at a path: the starting sides (root, a path on one side only, a path into a
// linked repository), the collected list with its moves paired and sorted, the pairing rules on
// their own, and the streaming form a revision diff's walker uses.
#include "revision/diff/state_diff_paths.h"

#include <gtest/gtest.h>

#include "base/runtime/spawn.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/store_state.h"
#include "diff_fixture.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;
using Lines = std::vector<std::string>;

// Holds two states that start out empty and are compared within one repository. Each test adds
// nodes to them before collecting; a node id belongs to the state it was added to, so a parent id
// from one state must not be used in the other.
class StateDiffPaths : public DiffFixture {
 protected:
  StateResult<std::vector<NodeChange>> collect(std::optional<std::string> path, uint16_t selection = 3) {
    std::optional<RepoPath> at;
    if (path) at = repo_path_from_str(*path);
    return run(collect_state_diff(repository, from, repository, to, std::move(at), selection));
  }
  // A failed diff records a test failure and gives an empty list, so a test that expects no lines
  // cannot pass on an error.
  Lines collected_lines(std::optional<std::string> path) {
    auto changes = collect(std::move(path));
    EXPECT_TRUE(changes.has_value()) << (changes ? "" : error_text(changes.error()));
    return changes ? change_lines(*changes) : Lines{};
  }

  StateRef from = new_state();
  StateRef to = new_state();
};

// Both files carry file id 0xA1, so the deletion of dir/a.txt and the addition of b.txt become one
// move, listed under its new path. The files with id 0 stay separate, and the changed directory
// gets no line of its own.
TEST_F(StateDiffPaths, TheCollectedListPairsMovesByFileIdAndIsSortedByPath) {
  const NodeId dir = add_node(from, stored_directory_node("dir", 1), "dir", kRootNode);
  add_node(from, file_node("a.txt", 1, 0xA1), "a.txt", dir);
  add_node(from, file_node("gone", 2, 0), "gone", kRootNode);
  add_node(to, stored_directory_node("dir", 2), "dir", kRootNode);
  add_node(to, file_node("b.txt", 1, 0xA1), "b.txt", kRootNode);
  add_node(to, file_node("a-b", 3, 0), "a-b", kRootNode);
  auto changes = collect(std::nullopt);
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(change_lines(*changes), (Lines{"Add a-b", "Move b.txt <- dir/a.txt", "Delete gone"}));
  const NodeChange& move = (*changes)[1];
  // The move keeps the deleted node's side as its source, with that node's file id and the old
  // state.
  EXPECT_EQ(move.from.address.id.bytes[0], 0xA1);
  EXPECT_EQ(move.from.state, from);
  EXPECT_EQ(move.to.state, to);
}

TEST_F(StateDiffPaths, APathStartsTheWalkAtItsNodeOnEachSide) {
  const NodeId from_docs = add_node(from, stored_directory_node("docs", 1), "docs", kRootNode);
  add_node(from, file_node("old", 1), "old", from_docs);
  const NodeId to_docs = add_node(to, stored_directory_node("docs", 2), "docs", kRootNode);
  add_node(to, file_node("new", 1), "new", to_docs);
  const NodeId only = add_node(to, stored_directory_node("only"), "only", kRootNode);
  add_node(to, file_node("inside", 1), "inside", only);
  add_node(to, file_node("outside", 1), "outside", kRootNode);

  // "outside" is missing from this result because the walk covers only what lies below the given
  // path.
  EXPECT_EQ(collected_lines("docs"), (Lines{"Add docs/new", "Delete docs/old"}));
  // Only on the to side: the walk starts from a side without a node.
  EXPECT_EQ(collected_lines("only"), (Lines{"Add only/inside"}));
  // A path found in neither state is not an error; the diff succeeds with no changes.
  EXPECT_TRUE(collected_lines("nowhere").empty());
  // A file path compares the file itself.
  EXPECT_EQ(collected_lines("outside"), (Lines{"Add outside"}));
}

TEST_F(StateDiffPaths, AnExcludedStartingPathGivesNothing) {
  add_node(to, file_node("x.log", 1), "x.log", kRootNode);
  // The filter is set only on the repository of the to side, and that alone is enough to leave out
  // the added file.
  RepositoryRef filtering = filtered({"*.log"});
  auto changes = run(collect_state_diff(repository, from, filtering, to, repo_path_from_str("x.log"), 3));
  ASSERT_TRUE(changes.has_value());
  EXPECT_TRUE(changes->empty());
}

TEST_F(StateDiffPaths, TheSidesOfANode) {
  const NodeId file = add_node(to, file_node("f", 7, 0x3E), "f", kRootNode);
  const NodeChangeState read = run(load_node_change_state(repository, to, file));
  EXPECT_EQ(read.node, file);
  EXPECT_EQ(read.address.id.bytes[0], 0x3E);
  EXPECT_EQ(read.flags, node_flags::File);
  EXPECT_EQ(read.state, to);
  // Asking for no node is valid and gives a side with a zero address and no flags.
  const NodeChangeState absent = run(load_node_change_state(repository, to, kNoNode));
  EXPECT_EQ(absent.node, kNoNode);
  EXPECT_EQ(absent.address, base::AddressWithId{});
  EXPECT_EQ(absent.flags, 0);
}

// Puts the file id only on the side that exists: the source of a deletion or the target of an
// addition. The node numbers, 10 and 20 plus the id, show after a merge which change each side
// came from.
NodeChange entry(Action action, std::string_view path, uint8_t file_id) {
  NodeChange change;
  change.action = action;
  change.path = repo_path_from_str(path);
  change.from.node = 10 + file_id;
  change.to.node = 20 + file_id;
  if (action == Action::Delete) change.from.address.id.bytes[0] = file_id;
  if (action == Action::Add) change.to.address.id.bytes[0] = file_id;
  return change;
}

TEST(MatchMovedChanges, PairsTheOldestPartnersAndCompacts) {
  struct Case {
    const char* name;
    std::vector<NodeChange> changes;
    Lines expected;
  };
  // The move takes the place of whichever partner came first: "old" at index 0 pairs with "new" at
  // index 2, so the move precedes "x". With two additions for one deletion, the earlier addition
  // is paired and the later one stays an addition. A Keep is dropped only when its path is empty.
  const Case cases[] = {
      {"deletion then addition",
       {entry(Action::Delete, "old", 1), entry(Action::Add, "x", 0), entry(Action::Add, "new", 1)},
       {"Move new <- old", "Add x"}},
      {"addition then deletion", {entry(Action::Add, "a", 1), entry(Action::Delete, "b", 1), entry(Action::Add, "c", 2)},
       {"Move a <- b", "Add c"}},
      {"two additions, one deletion",
       {entry(Action::Add, "first", 1), entry(Action::Add, "second", 1), entry(Action::Delete, "gone", 1)},
       {"Move first <- gone", "Add second"}},
      {"zero ids never pair", {entry(Action::Add, "a", 0), entry(Action::Delete, "b", 0)}, {"Add a", "Delete b"}},
      {"an empty keep is dropped", {entry(Action::Keep, "", 0), entry(Action::Keep, "k", 0)}, {"Keep k"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    // Matching rewrites the list in place, so it works on a copy and leaves the table row intact.
    auto changes = c.changes;
    match_moved_changes(changes);
    EXPECT_EQ(change_lines(changes), c.expected) << c.name;
  }
  std::vector<NodeChange> changes = {entry(Action::Delete, "old", 5), entry(Action::Add, "new", 5)};
  changes[1].flags = change_flags::kStaged;
  match_moved_changes(changes);
  ASSERT_EQ(changes.size(), 1u);
  // With file id 5, source node 15 comes from the deletion, while target node 25 and the staged
  // flag come from the addition.
  EXPECT_EQ(changes[0].from.node, 15u);
  EXPECT_EQ(changes[0].to.node, 25u);
  EXPECT_EQ(changes[0].flags, change_flags::kStaged);
}

// A linked repository mounted at "mount" of both states, in two revisions.
class LinkedDiffPaths : public StateDiffPaths {
 protected:
  void SetUp() override { open_linked(0x66); }
  // The content byte goes on both the directory and the file inside it, so two calls with
  // different values store states that differ at each level.
  base::Address store_linked(uint8_t content) {
    StateRef state = new_empty_state();
    const NodeId dir = *run(create_node(state, *linked_reader, stored_directory_node("sub", content), "sub", kRootNode));
    EXPECT_TRUE(run(create_node(state, *linked_reader, file_node("x", content), "x", dir)).has_value());
    return store_linked_state(state);
  }
};

TEST_F(LinkedDiffPaths, APathIntoALinkedRepositoryIsComparedThere) {
  mount(from, store_linked(1));
  mount(to, store_linked(2));
  auto changes = collect("mount/sub");
  ASSERT_TRUE(changes.has_value()) << error_text(changes.error());
  // The path keeps the mount point in front, and a file present on both sides with changed content
  // is listed as Keep.
  ASSERT_EQ(change_lines(*changes), (Lines{"Keep mount/sub/x"}));
  // The side refers to the linked repository rather than the one the diff started from, and
  // content byte 2 shows that it came from the to mount's state.
  EXPECT_EQ((*changes)[0].to.repository->repository_id(), linked_id);
  EXPECT_EQ((*changes)[0].to.address.address.bytes[0], 2);
}

TEST_F(LinkedDiffPaths, ALinkedStateThatCannotBeReadFailsBeforeAnythingIsSent) {
  mount(from, store_linked(1));
  base::Address missing;
  // No state was stored under this address, so the link leads to something that cannot be opened.
  missing.bytes.fill(0x5C);
  mount(to, missing);
  // The path lookup through the unreadable link fails and counts as no node on that side; the
  // walk then fails opening the linked state while listing.
  DiffSink sink = DiffSink::collecting();
  // Calls the walk with a sink of its own instead of collecting, so that the test can look for
  // partial output after the failure.
  auto walked = run(diff_states_at_paths(std::nullopt, repository, from, repository, to, sink, 3));
  EXPECT_FALSE(walked.has_value());
  EXPECT_TRUE(sink.collected()->empty());
}

TEST_F(StateDiffPaths, TheWalkerFormStreamsIntoItsChannelAndReleasesIt) {
  add_node(to, file_node("a", 1), "a", kRootNode);
  add_node(to, file_node("b", 1), "b", kRootNode);
  // A changed directory is walked by a task of its own, which sends into the same channel.
  for (const auto& s : {from, to}) {
    // The directory differs between the states, which makes the walk descend into it and report
    // dir/f.
    const uint8_t version = s == from ? 1 : 2;
    const NodeId dir = add_node(s, stored_directory_node("dir", version), "dir", kRootNode);
    add_node(s, file_node("f", version), "f", dir);
  }
  auto [sender, receiver] = base::bounded_channel<WalkerItem>(kWalkerCapacity);
  auto lines = run([&]() -> asio::awaitable<Lines> {
    // The channel's only sender moves into the walker. The loop below ends only if the walker and
    // each task it started release it, so a sender kept too long would hang the test.
    auto walker = base::spawn(
        diff_states_into_walker(RevisionDiffInputs{repository, from, to}, std::nullopt, std::move(sender)));
    std::vector<NodeChange> changes;
    while (auto item = co_await receiver.receive()) {
      EXPECT_TRUE(item->has_value());
      if (*item) changes.push_back(std::move(**item));
    }
    auto joined = co_await walker.join();
    EXPECT_TRUE(joined && *joined);
    // The directory's task and its parent send independently, so arrival order is not fixed and
    // the list is sorted before comparison.
    sort_changes_by_path(changes);
    co_return change_lines(changes);
  }());
  EXPECT_EQ(lines, (Lines{"Add a", "Add b", "Keep dir/f"}));
}

}  // namespace
}  // namespace vesk::revision::testing
