// The state diff walk over two states built in memory: unchanged trees, content, mark, case and
// name changes, staged deletions and moves, type changes, directory modes, descent into changed
// directories, filters, unreadable names and linked repositories.
#include "revision/diff/state_diff_walk.h"

#include <gtest/gtest.h>

#include "revision/repository/remote_connect.h"
#include "revision/state/store_state.h"
#include "diff_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;
using Lines = std::vector<std::string>;

// Each test builds its nodes directly in the from and to states and then compares them from the
// root. gtest constructs the fixture anew for each test, so no nodes carry over.
class StateDiffWalk : public DiffFixture {
 protected:
  // Both sides start at the root node whatever path is given: path only names the starting point
  // for the walk, as the filter test uses it. A walk that fails is recorded as a test failure
  // without stopping the test, so tests that expect an error call diff_state_nodes themselves.
  std::vector<NodeChange> diff(std::string_view path = "", uint16_t selection = 3, RepositoryRef to_repository = {}) {
    NodeChangeState from_side = side(from, kRootNode);
    NodeChangeState to_side = side(to, kRootNode);
    // Only the to side changes its repository, and an empty ref keeps the one that side()
    // supplied.
    if (to_repository) to_side.repository = to_repository;
    DiffSink sink = DiffSink::collecting();
    auto walked = run(diff_state_nodes(from_side, to_side, repo_path_from_str(path), sink, selection));
    EXPECT_TRUE(walked.has_value()) << (walked ? "" : error_text(walked.error()));
    auto changes = sink.take_changes();
    return changes;
  }
  // Sorted by path, so tests using this say nothing about the order in which the walk emits
  // changes. Tests that care about the order call change_lines(diff()) instead.
  Lines diff_lines() {
    auto changes = diff();
    sort_changes_by_path(changes);
    return change_lines(changes);
  }

  // The same tree in both states: docs/{a.txt, deep/b.txt}, top.txt.
  void both(const std::function<void(const StateRef&)>& build) {
    build(from);
    build(to);
  }

  StateRef from = new_state();
  StateRef to = new_state();
};

// The second argument of the node helpers sets the content address, so equal numbers on both sides
// mean equal content.
TEST_F(StateDiffWalk, EqualTreesGiveNothing) {
  both([&](const StateRef& s) {
    const NodeId docs = add_node(s, stored_directory_node("docs", 4), "docs", kRootNode);
    add_node(s, file_node("a.txt", 1), "a.txt", docs);
    add_node(s, file_node("top.txt", 2), "top.txt", kRootNode);
  });
  EXPECT_TRUE(diff().empty());
  // Absent on both sides: nothing either.
  DiffSink sink = DiffSink::collecting();
  // A missing node on both sides is a valid input: the walk has to succeed and emit nothing, not
  // fail on the absent node.
  ASSERT_TRUE(run(diff_state_nodes(no_node(from), no_node(to), repo_path_from_str("gone"), sink, 3)).has_value());
  EXPECT_TRUE(sink.collected()->empty());
}

// Four pairs, each with one property to show: changed differs in content (1 against 9), dirty
// differs only in its mark, Case.txt differs only in the case of its name, and same does not
// differ and must be absent from the result.
TEST_F(StateDiffWalk, FilePairsReportContentMarksAndCase) {
  add_node(from, file_node("changed", 1), "changed", kRootNode);
  add_node(from, file_node("dirty", 2), "dirty", kRootNode);
  add_node(from, file_node("Case.txt", 3), "Case.txt", kRootNode);
  add_node(from, file_node("same", 4), "same", kRootNode);
  add_node(to, file_node("changed", 9), "changed", kRootNode);
  Node dirty = file_node("dirty", 2);
  // The content stays 2 on both sides, so the mark alone has to make this pair a change.
  dirty.flags |= node_flags::DirtyModify;
  add_node(to, dirty, "dirty", kRootNode);
  add_node(to, file_node("case.txt", 3), "case.txt", kRootNode);
  add_node(to, file_node("same", 4), "same", kRootNode);
  auto changes = diff();
  sort_changes_by_path(changes);
  EXPECT_EQ(change_lines(changes), (Lines{"Move case.txt <- Case.txt", "Keep changed", "Keep dirty"}));
  // After sorting, index 0 is case.txt, 1 is changed and 2 is dirty. The first address byte is the
  // content number given to file_node, 9 on the to side and 1 on the from side.
  EXPECT_EQ(changes[1].to.address.address.bytes[0], 9);
  EXPECT_EQ(changes[1].from.address.address.bytes[0], 1);
  // Differing content does not set a flag by itself; the flags of a change reflect marks, as the
  // next expectation shows for dirty.
  EXPECT_EQ(changes[1].flags, 0);
  EXPECT_EQ(changes[2].flags, change_flags::kDirty);
}

// Both files keep their content and id under a new name, and only the first carries a staged move
// mark. The unmarked one becomes an unrelated Delete and Add, so equal ids alone do not make a
// move.
TEST_F(StateDiffWalk, RenamesAreReportedOnBothSidesOrAsAStagedMove) {
  add_node(from, file_node("old", 1, 0x11), "old", kRootNode);
  add_node(from, file_node("plain", 2, 0x22), "plain", kRootNode);
  Node moved = file_node("new", 1, 0x11);
  // This mark lets the walk look up the old name for the new node. The old name is still reported
  // as deleted as well, so one staged move yields two changes.
  moved.flags |= node_flags::StagedMove;
  add_node(to, moved, "new", kRootNode);
  add_node(to, file_node("renamed", 2, 0x22), "renamed", kRootNode);
  EXPECT_EQ(diff_lines(), (Lines{"Move new <- old", "Delete old", "Delete plain", "Add renamed"}));
}

// A node staged for deletion is still present in the to state. It counts as deleted both when the
// from state has a counterpart (kept) and when it has none (only).
TEST_F(StateDiffWalk, StagedDeletionsAreDeletions) {
  add_node(from, file_node("kept", 1), "kept", kRootNode);
  Node deleted = file_node("kept", 1);
  deleted.flags |= node_flags::StagedDelete;
  add_node(to, deleted, "kept", kRootNode);
  Node only = file_node("only", 2);
  only.flags |= node_flags::StagedDelete;
  add_node(to, only, "only", kRootNode);
  const auto changes = diff();
  EXPECT_EQ(change_lines(changes).size(), 2u);
  // The result is const, so a copy is sorted. The size check before it already rules out duplicate
  // reports for one node.
  auto sorted = changes;
  sort_changes_by_path(sorted);
  EXPECT_EQ(change_lines(sorted), (Lines{"Delete kept", "Delete only"}));
  EXPECT_EQ(sorted[0].flags, change_flags::kStaged);
}

// Not sorted, because the order is the point: the deletion of the file comes before the addition
// of the directory at the same path, and the directory comes before its content.
TEST_F(StateDiffWalk, AFileReplacedByADirectoryIsDeletedThenAdded) {
  add_node(from, file_node("thing", 1), "thing", kRootNode);
  const NodeId dir = add_node(to, stored_directory_node("thing", 5), "thing", kRootNode);
  add_node(to, file_node("inside", 6), "inside", dir);
  EXPECT_EQ(change_lines(diff()), (Lines{"Delete thing", "Add thing", "Add thing/inside"}));
}

TEST_F(StateDiffWalk, ADirectoryWhoseModeChangedIsReportedWithoutDescent) {
  for (const auto& s : {from, to}) {
    Node dir = stored_directory_node("dir", 5);
    // The list holds copies of the refs, and comparing with from tells which side a pass builds.
    // Here the modes become 0 and 0755 while both directories keep address 5.
    dir.mode = s == from ? 0 : 0755;
    const NodeId id = add_node(s, dir, "dir", kRootNode);
    // The file differs as well (1 against 2), so a walk that entered the directory would add a
    // second line, Keep dir/f.
    add_node(s, file_node("f", s == from ? 1 : 2), "f", id);
  }
  EXPECT_EQ(change_lines(diff()), (Lines{"Keep dir"}));
}

TEST_F(StateDiffWalk, ChangedDirectoriesAreDescendedAndTheirChangesFollowTheParents) {
  for (const auto& s : {from, to}) {
    // The version goes into the addresses of docs, deep and b.txt, so every directory on the way
    // to the changed file differs too. same.txt has 7 on both sides and must stay unreported.
    const uint8_t version = s == from ? 1 : 2;
    const NodeId docs = add_node(s, stored_directory_node("docs", version), "docs", kRootNode);
    const NodeId deep = add_node(s, stored_directory_node("deep", version), "deep", docs);
    add_node(s, file_node("b.txt", version), "b.txt", deep);
    add_node(s, file_node("same.txt", 7), "same.txt", docs);
  }
  add_node(to, file_node("new.txt", 1), "new.txt", kRootNode);
  // Changed directories are passed through without a line of their own. Sorting would put
  // docs/deep/b.txt first, so the unsorted result shows that the root's own change precedes those
  // found deeper.
  EXPECT_EQ(change_lines(diff()), (Lines{"Add new.txt", "Keep docs/deep/b.txt"}));
}

// The directory has address 3 on both sides, so its address gives no reason to enter it. A mark on
// the to side has to do that, or uncommitted changes below it would be missed.
TEST_F(StateDiffWalk, MarksOfTheToDirectoryMakeTheWalkDescend) {
  NodeId to_dir = kNoNode;
  for (const auto& s : {from, to}) {
    const NodeId dir = add_node(s, stored_directory_node("dir", 3), "dir", kRootNode);
    add_node(s, file_node("f", 1), "f", dir);
    if (s == to) to_dir = dir;
  }
  EXPECT_TRUE(diff().empty());
  set_flags(to, to_dir, node_flags::DirtyModify);
  // The directory is entered; its unchanged file still gives nothing.
  EXPECT_TRUE(diff().empty());
  Node dirty = file_node("g", 1);
  // The flags are assigned, not added to, so File has to be named again for the node to remain a
  // file.
  dirty.flags = NodeFlags(node_flags::File | node_flags::DirtyAdd);
  add_node(to, dirty, "g", to_dir);
  EXPECT_EQ(change_lines(diff()), (Lines{"Add dir/g"}));
}

// Only the to side gets the filtering repository. The first walk drops a child by its name; the
// second gives the starting path itself a filtered name.
TEST_F(StateDiffWalk, FiltersLeaveOutTheRootPathOrAChild) {
  add_node(to, file_node("keep.txt", 1), "keep.txt", kRootNode);
  add_node(to, file_node("skip.log", 1), "skip.log", kRootNode);
  RepositoryRef filtering = filtered({"*.log", "hidden"});
  EXPECT_EQ(change_lines(diff("", 3, filtering)), (Lines{"Add keep.txt"}));
  LogCapture logs;
  // The nodes compared are still the two roots, so keep.txt would show up if the path hidden were
  // not tested before the children are visited.
  EXPECT_TRUE(diff("hidden", 3, filtering).empty());
  EXPECT_TRUE(logs.contains("Excluded by filter: hidden"));
}

TEST_F(StateDiffWalk, AFromChildWithAnUnreadableNameLeavesItsCounterpartAddedAlone) {
  const NodeId broken = add_node(from, file_node("a", 1), "a", kRootNode);
  add_node(to, file_node("a", 1), "a", kRootNode);
  // An offset of 1048576 lies far beyond the one short name stored here, so the name cannot be
  // read although the node record itself can.
  edit(from, broken, [](Node& n) { n.name_offset = 1u << 20; });
  LogCapture logs(base::LogLevel::Warn);
  // The two nodes are otherwise equal and would give nothing. With the from child skipped, the to
  // child finds no partner and looks new; the walk goes on instead of failing.
  EXPECT_EQ(change_lines(diff()), (Lines{"Add a"}));
  EXPECT_TRUE(logs.contains(fmt::format("Skipping node {} with invalid name: ", broken)));
}

TEST_F(StateDiffWalk, AnUnreadableChildFailsTheWalk) {
  const NodeId dir = add_node(from, stored_directory_node("dir", 1), "dir", kRootNode);
  add_node(to, stored_directory_node("dir", 2), "dir", kRootNode);
  // The child link now names a node that was never created. The addresses 1 and 2 differ, so the
  // walk enters dir and has to read that link; unlike a bad name, this ends the walk with an
  // error.
  edit(from, dir, [](Node& n) { n.child = make_node_id(40, 1); });
  DiffSink sink = DiffSink::collecting();
  auto walked = run(diff_state_nodes(side(from, kRootNode), side(to, kRootNode), empty_repo_path(), sink, 3));
  EXPECT_FALSE(walked.has_value());
}

// Two revisions of a linked repository, mounted at "mount" of the from and the to state.
class LinkedStateDiff : public StateDiffWalk {
 protected:
  // Runs before each test body, because store_linked writes its file through linked_reader.
  void SetUp() override { open_linked(0x77); }

  // Stores a revision of the linked repository that holds the single file x and returns its
  // address for use in mount. Different content numbers give the two sides different revisions.
  base::Address store_linked(uint8_t content, NodeFlags file_flags) {
    StateRef state = new_empty_state();
    Node file = file_node("x", content);
    file.flags |= file_flags;
    EXPECT_TRUE(run(create_node(state, *linked_reader, file, "x", kRootNode)).has_value());
    return store_linked_state(state);
  }
};

TEST_F(LinkedStateDiff, AStagedLinkWithoutStagedLinkedChangesIsReportedItself) {
  mount(from, store_linked(1, 0));
  // The staged mark is on the mount only and x has none, so there is nothing staged inside to
  // report and the change is attributed to the link.
  mount(to, store_linked(2, 0), node_flags::StagedModify);
  LogCapture logs;
  const auto changes = diff();
  EXPECT_EQ(change_lines(changes), (Lines{"Keep mount"}));
  EXPECT_TRUE(logs.contains("Diff node mount has no linked changes"));
}

TEST_F(LinkedStateDiff, LinkedChangesAreDiffedInTheLinkedState) {
  mount(from, store_linked(1, 0));
  // Here x is marked inside the linked state as well, which turns the single line from the mount
  // itself into one for mount/x.
  mount(to, store_linked(2, node_flags::StagedModify), node_flags::StagedModify);
  LogCapture logs;
  const auto changes = diff();
  ASSERT_EQ(change_lines(changes), (Lines{"Keep mount/x"}));
  // Paths continue below the mount, but both sides name the linked repository, so a reader of the
  // change resolves its nodes there and not in the outer repository.
  EXPECT_EQ(changes[0].to.repository->repository_id(), linked_id);
  EXPECT_EQ(changes[0].from.repository->repository_id(), linked_id);
  EXPECT_TRUE(logs.contains("Diff node mount has linked changes, recurse diff"));
}

TEST_F(LinkedStateDiff, ALinkedStateThatCannotBeOpenedFailsTheWalk) {
  mount(from, store_linked(1, 0));
  base::Address missing;
  missing.bytes.fill(0x3C);
  // No revision was stored under this address. The mount carries no mark, and the walk still has
  // to open the linked state and pass the failure on.
  mount(to, missing);
  DiffSink sink = DiffSink::collecting();
  auto walked = run(diff_state_nodes(side(from, kRootNode), side(to, kRootNode), empty_repo_path(), sink, 3));
  ASSERT_FALSE(walked.has_value());
  EXPECT_TRUE(trace_has(walked.error(), "Link error"));
}

}  // namespace
}  // namespace vesk::revision::testing
