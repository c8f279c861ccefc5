// A cherry-pick applied over a working tree with local changes on the paths it changes: each such
// local change (an edit, a deletion, a new file, an edit of a file the pick deletes) stays on disk
// as it was, and the staged state keeps the current revision there, so that neither a later commit
// nor an abort of the pending pick replaces it. The rest of the pick (a rename among it, as the
// deletion and the addition it is) is written and staged. A merge or a revert of the same changes
// refuses them and writes nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "revision/anchor/anchors.h"
#include "revision/merge/merge_abort.h"
#include "revision/merge/merge_application.h"
#include "revision/merge/pending_merge.h"
#include "revision/state/store_state.h"
#include "../realize/realize_fixture.h"

namespace vesk::revision::testing {
namespace {

// One path of the pick: its content in the picked revision's parent (which the current revision
// also holds), in the picked revision and in the working tree; none where there is no file.
struct PickedPath {
  std::string path;
  std::optional<std::string> current;
  std::optional<std::string> picked;
  std::optional<std::string> working;
  bool clashes;  // the working tree holds a local change of the path
};

const std::vector<PickedPath>& picked_paths() {
  static const std::vector<PickedPath> paths = {
      {"added", std::nullopt, "picked\n", "local\n", true},
      {"deleted", "one\n", "two\n", std::nullopt, true},
      {"edited", "one\n", "two\n", "local\n", true},
      {"plain", "one\n", "two\n", "one\n", false},
      {"removed", "one\n", std::nullopt, "local\n", true},
      {"renamed-from", "moved\n", std::nullopt, "moved\n", false},
      {"renamed-to", std::nullopt, "moved\n", std::nullopt, false},
  };
  return paths;
}

class CherryPickLocalChangesTest : public RealizeTest {
 protected:
  void SetUp() override {
    for (const PickedPath& p : picked_paths()) {
      if (p.current) {
        add_file(parent, p.path, *p.current, kRootNode);
        current_nodes.push_back(add_file(current, p.path, *p.current, kRootNode));
      } else {
        current_nodes.push_back(kNoNode);
      }
      picked_nodes.push_back(p.picked ? add_file(picked, p.path, *p.picked, kRootNode) : kNoNode);
      if (p.working) tree.write(p.path, *p.working);
    }
    parent_address = stored(parent, 1, {});
    picked_address = stored(picked, 2, parent_address);
    current_address = stored(current, 3, parent_address);
    ASSERT_TRUE(run(store_current_anchor(repository, current_address)));
    base::Id16 branch;
    branch.bytes.fill(0x42);
    ASSERT_TRUE(run(store_current_anchor_branch(repository, branch)));
  }

  base::Address stored(const StateRef& state, uint64_t number, base::Address parent_of) {
    set_state_revision_number(*state, number);
    set_state_parent(*state, parent_of);
    auto address = run(store_revision_state(state, states));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }

  // The picked revision's changes onto the current one, as the three-way difference gives them.
  MergeApplicationInput input(PendingMergeKind kind) {
    MergeApplicationInput in;
    for (size_t i = 0; i < picked_paths().size(); ++i) {
      NodeChange c;
      c.path = repo_path_from_str(picked_paths()[i].path);
      c.from = side(current, current_nodes[i]);
      c.to = side(picked, picked_nodes[i]);
      c.action = current_nodes[i] == kNoNode   ? NodeChangeAction::Add
                 : picked_nodes[i] == kNoNode ? NodeChangeAction::Delete
                                              : NodeChangeAction::Keep;
      in.changes.push_back(std::move(c));
    }
    in.base = parent_address;
    in.source = picked_address;
    in.target = current_address;
    in.kind = kind;
    return in;
  }

  std::optional<std::string> working(const std::string& path) const {
    if (!std::filesystem::exists(at(path))) return std::nullopt;
    return read_text(at(path));
  }
  // The content address of the file the staged anchor's state holds at `path`, none for no file or
  // one staged as deleted.
  std::optional<base::AddressWithId> staged_content(const std::string& path) {
    auto anchor = run(load_staged_anchor(repository));
    EXPECT_TRUE(anchor && *anchor);
    auto state = run(deserialize_state(anchor && *anchor ? **anchor : base::Address{}, *states));
    EXPECT_TRUE(state.has_value());
    if (!state) return std::nullopt;
    const NodeId node = node_at(*state, path);
    if (node == kNoNode || node == kRootNode) return std::nullopt;
    const Node record = node_of(*state, node);
    if (has_all(record.flags, node_flags::StagedDelete)) return std::nullopt;
    return record.address;
  }
  std::optional<base::AddressWithId> content_in(const StateRef& state, NodeId node) {
    if (node == kNoNode) return std::nullopt;
    return node_of(state, node).address;
  }

  StateRef parent = new_empty_state();
  StateRef picked = new_empty_state();
  StateRef current = new_empty_state();
  std::vector<NodeId> current_nodes, picked_nodes;
  base::Address parent_address, picked_address, current_address;
};

TEST_F(CherryPickLocalChangesTest, LocalChangesStayOnDiskAndOutOfTheStagedPick) {
  auto applied = run(apply_merge_result(repository, input(PendingMergeKind::CherryPick)));
  ASSERT_TRUE(applied.has_value()) << display(applied);
  ASSERT_EQ(pending_merge_kind(*applied->staged), PendingMergeKind::CherryPick);
  for (size_t i = 0; i < picked_paths().size(); ++i) {
    const PickedPath& p = picked_paths()[i];
    if (p.clashes) {
      EXPECT_EQ(working(p.path), p.working) << p.path;
      EXPECT_EQ(staged_content(p.path), content_in(current, current_nodes[i])) << p.path;
    } else {
      EXPECT_EQ(working(p.path), p.picked) << p.path;
      EXPECT_EQ(staged_content(p.path), content_in(picked, picked_nodes[i])) << p.path;
    }
  }

  auto aborted = run(abort_merge(repository, PendingMergeKind::CherryPick, false));
  ASSERT_TRUE(aborted.has_value()) << display(aborted);
  for (const PickedPath& p : picked_paths()) {
    EXPECT_EQ(working(p.path), p.clashes ? p.working : p.current) << "after the abort: " << p.path;
  }
}

TEST_F(CherryPickLocalChangesTest, AMergeOrARevertRefusesTheLocalChangesAndWritesNothing) {
  for (PendingMergeKind kind : {PendingMergeKind::Merge, PendingMergeKind::Revert}) {
    auto applied = run(apply_merge_result(repository, input(kind)));
    ASSERT_FALSE(applied.has_value());
    EXPECT_TRUE(applied.error().inner.is<error_set::LocalModifications>()) << display(applied);
    for (const PickedPath& p : picked_paths()) EXPECT_EQ(working(p.path), p.working) << p.path;
    auto anchor = run(load_staged_anchor(repository));
    ASSERT_TRUE(anchor.has_value());
    EXPECT_FALSE(anchor->has_value() && **anchor != base::Address{});
  }
}

}  // namespace
}  // namespace vesk::revision::testing
