// Reports of whole subtrees: the node first, then for an addition or deletion every node below it
// in pre-order, filtered children left out with their subtrees, moves and keeps covering the node
// alone, and failures of reads and of the sink ending the report.
#include "revision/diff/subtree_reports.h"

#include <gtest/gtest.h>

#include "diff_fixture.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;

// One state with a small tree serves as the from or the to side, depending on the test; no_node
// stands in for the side where the subtree does not exist.
class SubtreeReports : public DiffFixture {
 protected:
  void SetUp() override {
    // New children go to the front of the chain, so reports list top.txt before docs, and deep
    // with its b.txt before a.txt.
    docs = add_node(state, stored_directory_node("docs"), "docs", kRootNode);
    a = add_node(state, file_node("a.txt", 1, 0xA1), "a.txt", docs);
    deep = add_node(state, stored_directory_node("deep"), "deep", docs);
    b = add_node(state, file_node("b.txt", 2, 0xB1), "b.txt", deep);
    top = add_node(state, file_node("top.txt", 3), "top.txt", kRootNode);
  }

  // Takes both sides by value, so tests can pass the same side twice or reuse one that they have
  // altered. Reports that must fail call report_subtree_changes directly.
  std::vector<NodeChange> report(NodeChangeState from, NodeChangeState to, std::string_view path, Action action,
                                 std::optional<RepoPath> from_path = std::nullopt, uint16_t selection = 3) {
    DiffSink sink = DiffSink::collecting();
    auto reported =
        run(report_subtree_changes(from_path, std::move(from), std::move(to), repo_path_from_str(path), sink,
                                   selection, action));
    EXPECT_TRUE(reported.has_value()) << (reported ? "" : error_text(reported.error()));
    return sink.take_changes();
  }

  StateRef state = new_state();
  NodeId docs = 0, a = 0, deep = 0, b = 0, top = 0;
};

TEST_F(SubtreeReports, ADeletedDirectoryReportsEveryNodeBelowItParentFirst) {
  const auto changes = report(side(state, docs), no_node(state), "docs", Action::Delete);
  // Children come in chain order, the most recently created first.
  EXPECT_EQ(change_lines(changes),
            (std::vector<std::string>{"Delete docs", "Delete docs/deep", "Delete docs/deep/b.txt",
                                      "Delete docs/a.txt"}));
  // The last change is a.txt, whose from side must match its record: content number 1 and id byte
  // 0xA1, as given to file_node in SetUp.
  const NodeChange& file = changes[3];
  EXPECT_EQ(file.from.node, a);
  EXPECT_EQ(file.from.address.id.bytes[0], 0xA1);
  EXPECT_EQ(file.from.address.address.bytes[0], 1);
  EXPECT_EQ(file.from.flags, node_flags::File);
  EXPECT_EQ(file.to.node, kNoNode);
  // The absent side still names its state; only the node id says that nothing is there.
  EXPECT_EQ(file.to.state, state);
  EXPECT_EQ(file.flags, 0);
}

TEST_F(SubtreeReports, AnAddedDirectoryReportsItsSubtreeAgainstNoNode) {
  // A separate, empty state, so that the checks below can tell which state each side of a change
  // came from.
  StateRef before = new_state();
  const auto changes = report(no_node(before), side(state, docs), "docs", Action::Add);
  EXPECT_EQ(change_lines(changes), (std::vector<std::string>{"Add docs", "Add docs/deep", "Add docs/deep/b.txt",
                                                             "Add docs/a.txt"}));
  for (const auto& change : changes) {
    EXPECT_EQ(change.from.node, kNoNode);
    EXPECT_EQ(change.from.state, before);
    EXPECT_EQ(change.to.state, state);
  }
  // Index 2 is docs/deep/b.txt, which shows that nodes below the start carry their own ids and not
  // that of docs.
  EXPECT_EQ(changes[2].to.node, b);
}

// The root has no name to report, so an addition or deletion yields just the five nodes below it.
// A move covers only the node itself, which for the root leaves nothing.
TEST_F(SubtreeReports, TheRootIsNeverReportedItself) {
  EXPECT_EQ(change_lines(report(side(state, kRootNode), side(state, kRootNode), "", Action::Add)),
            (std::vector<std::string>{"Add top.txt", "Add docs", "Add docs/deep", "Add docs/deep/b.txt",
                                      "Add docs/a.txt"}));
  EXPECT_EQ(report(side(state, kRootNode), side(state, kRootNode), "", Action::Delete).size(), 5u);
  EXPECT_TRUE(report(side(state, kRootNode), side(state, kRootNode), "", Action::Move).empty());
}

// Moves and keeps of a directory, and additions or deletions of a link, stop at the node itself.
// For docs a descent would give four changes instead of one.
TEST_F(SubtreeReports, OneRecordWhereNothingBelowIsReported) {
  const NodeId link = add_node(state, link_node("mount"), "mount", kRootNode);
  struct Case {
    const char* name;
    NodeChangeState from, to;
    Action action;
    uint16_t flags;
  };
  const Case cases[] = {
      {"added file", no_node(state), side(state, a), Action::Add, 0},
      {"added entry in no state", no_node(state), no_node(state), Action::Add, 0},
      {"moved directory", side(state, docs), side(state, docs), Action::Move, 0},
      {"kept directory", side(state, docs), side(state, docs), Action::Keep, 0},
      {"kept without a to node", side(state, docs), no_node(state), Action::Keep, change_flags::kModify},
      {"added link", no_node(state), side(state, link), Action::Add, 0},
      {"deleted link", side(state, link), no_node(state), Action::Delete, 0},
  };
  for (const Case& c : cases) {
    const auto changes = report(c.from, c.to, "p", c.action);
    // Stops the test before changes[0] is read from an empty result; the name tells which case
    // failed.
    ASSERT_EQ(changes.size(), 1u) << c.name;
    EXPECT_EQ(changes[0].action, c.action) << c.name;
    EXPECT_EQ(changes[0].flags, c.flags) << c.name;
    EXPECT_EQ(changes[0].from.node, c.from.node) << c.name;
    EXPECT_EQ(changes[0].to.node, c.to.node) << c.name;
  }
}

TEST_F(SubtreeReports, TheFromPathAndTheFlagsOfTheToNodeAreCarried) {
  set_flags(state, docs, NodeFlags(node_flags::Dirty | node_flags::StagedMergeConflict));
  // The two sides are different nodes on purpose. Only docs was marked, so the nonzero flags must
  // come from the to node, while the from id stays that of a.
  const auto changes = report(side(state, a), side(state, docs), "docs", Action::Move, repo_path_from_str("old"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].flags, 0x186);
  ASSERT_TRUE(changes[0].from_path.has_value());
  EXPECT_EQ(changes[0].from_path->text(), "old");
  EXPECT_EQ(changes[0].from.node, a);
}

// The previous path is passed down unchanged: docs/deep carries was, not was/deep. This holds for
// additions and deletions alike.
TEST_F(SubtreeReports, EveryNodeOfAOneSidedSubtreeCarriesThePreviousPath) {
  StateRef before = new_state();
  for (Action action : {Action::Add, Action::Delete}) {
    const bool added = action == Action::Add;
    // The side that exists is always docs; the action decides whether it is passed as from or to.
    const auto changes = report(added ? no_node(before) : side(state, docs), added ? side(state, docs) : no_node(state),
                                "docs", action, repo_path_from_str("was"));
    ASSERT_EQ(changes.size(), 4u);
    for (const NodeChange& change : changes) {
      ASSERT_TRUE(change.from_path.has_value()) << change.path.text();
      EXPECT_EQ(change.from_path->text(), "was") << change.path.text();
    }
  }
}

TEST_F(SubtreeReports, AFilteredChildIsLeftOutWithItsSubtree) {
  RepositoryRef filtering = filtered({"deep/"});
  NodeChangeState from = side(state, docs);
  // The filter is set on the from side, the side whose children a deletion lists.
  from.repository = filtering;
  // The pattern names only deep, yet docs/deep/b.txt is gone too, since a child that is left out
  // is not entered.
  EXPECT_EQ(change_lines(report(from, no_node(state), "docs", Action::Delete)),
            (std::vector<std::string>{"Delete docs", "Delete docs/a.txt"}));
  // Without the ignore filter among the selected ones nothing is left out.
  EXPECT_EQ(report(from, no_node(state), "docs", Action::Delete, std::nullopt, kViewFilterBit).size(), 4u);
}

// When the from side has no node, the to node is listed in its place. Its ids then appear on the
// from side of each change and the to side is empty, as in any other deletion here.
TEST_F(SubtreeReports, ADeletionWithoutAFromNodeListsTheToNode) {
  const auto changes = report(no_node(state), side(state, deep), "docs/deep", Action::Delete);
  EXPECT_EQ(change_lines(changes), (std::vector<std::string>{"Delete docs/deep", "Delete docs/deep/b.txt"}));
  EXPECT_EQ(changes[1].from.node, b);
  EXPECT_EQ(changes[1].to.node, kNoNode);
}

TEST_F(SubtreeReports, AnUnreadableNodeFailsTheReport) {
  NodeChangeState missing = no_node(state);
  // Names a node that was never created in this state, so reading its record fails.
  missing.node = make_node_id(7, 3);
  DiffSink sink = DiffSink::collecting();
  auto reported = run(report_subtree_changes(std::nullopt, no_node(state), missing, repo_path_from_str("x"), sink, 3,
                                             Action::Add));
  EXPECT_FALSE(reported.has_value());
  // The record is read before anything is emitted, so a failed read of the first node leaves no
  // partial change in the sink.
  EXPECT_TRUE(sink.collected()->empty());
}

TEST_F(SubtreeReports, ARefusingSinkEndsTheReportBeforeTheChildren) {
  // The capacity of 8 exceeds the four changes of this subtree, so the refusal cannot come from a
  // full channel. The receiver is moved into an inner scope and destroyed at its end, before the
  // report starts.
  auto [sender, receiver] = base::bounded_channel<StateResult<NodeChange>>(8);
  { auto gone = std::move(receiver); }
  DiffSink sink = DiffSink::streaming(std::move(sender));
  auto reported = run(report_subtree_changes(std::nullopt, side(state, docs), no_node(state),
                                             repo_path_from_str("docs"), sink, 3, Action::Delete));
  ASSERT_FALSE(reported.has_value());
  // The error of the sink reaches the caller, so a consumer that stops listening also stops the
  // work of the report.
  EXPECT_EQ(error_text(reported.error()), "Diff receiver dropped");
}

// In contrast to a report with Action::Delete, this call does not list the children: docs has deep
// and a.txt below it, yet one change comes out.
TEST_F(SubtreeReports, ADeletedNodeIsEmittedAloneWithItsRecord) {
  set_flags(state, docs, node_flags::DirtyDelete);
  DiffSink sink = DiffSink::collecting();
  ASSERT_TRUE(run(emit_node_deleted(sink, repository, state, docs, repo_path_from_str("docs"))).has_value());
  const auto changes = sink.take_changes();
  ASSERT_EQ(change_lines(changes), (std::vector<std::string>{"Delete docs"}));
  EXPECT_EQ(changes[0].from.node, docs);
  // The from side keeps the raw node flags, while the change itself carries the derived kDirty
  // flag checked below.
  EXPECT_EQ(changes[0].from.flags, node_flags::DirtyDelete);
  EXPECT_EQ(changes[0].to.node, kNoNode);
  EXPECT_EQ(changes[0].flags, change_flags::kDirty);
}

}  // namespace
}  // namespace vesk::revision::testing
