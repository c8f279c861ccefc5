// Staging one path from a node record: a parent inside a linked repository (or a link's mounted
// directory itself) stages into the state the run's link map shares for that repository, and a run
// without a link map is refused; a missing parent is named in the error; a staged value replaces
// every earlier action.
#include "revision/stage/stage_single_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "error_set/traced_text.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/state.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

// The host: top.c, old.c (carrying a stale staged modify and delete), libs/ext -> the linked
// repository's root { src/ { lib.c }, docs/ }.
class StageSinglePathIntoLinks : public LinkWorkingCopy {
 protected:
  void SetUp() override {
    revision = store_linked_revision();
    auto states = repository_states(host());
    StateRef state = new_empty_state();
    Node stale = file_node("old.c");
    stale.flags = NodeFlags(node_flags::File | 0xB0);
    add(state, *states, stale, "old.c", kRootNode);
    const NodeId libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, revision, kRootNode), "ext", libs);
    current = store_host_state(state, {LinkEntry{linked_id, id_of(0x21), revision, ext, 0, 0}});
  }

  StageTarget target() {
    auto states = repository_states(host());
    return stage_target_of(host(), run(deserialize_state(current, *states)).value());
  }

  static Node staged_file(std::string_view name, NodeFlags action) {
    Node record = file_node(name);
    record.flags = NodeFlags(node_flags::File | action);
    record.size = 7;
    return record;
  }

  NodeFlags flags_in(const StateRef& state, RepositoryRef repository, const std::string& path) {
    auto states = repository_states(std::move(repository));
    auto found = run(find_node_link(state, *states, path));
    if (!found || found->node == kNoNode) return NodeFlags(0xFFFF);
    return run(read_node_in_state(state, *states, found->node)).value().flags;
  }

  base::Address revision, current;
  NodeId ext = kNoNode;
};

TEST_F(StageSinglePathIntoLinks, AParentInsideALinkStagesIntoTheLinkedRepositorysSharedState) {
  const struct {
    const char* path;
    bool linked;              // the node lands in the linked repository
    const char* inside_path;  // its path in the state that holds it
  } cases[] = {
      {"top.c", false, "top.c"},
      {"libs/ext/src/new.c", true, "src/new.c"},
      {"libs/ext/new.c", true, "new.c"},  // the parent is the link's mounted directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    StageTarget into = target();
    StageRunRef stage_run = new_stage_run(false);
    stage_run->link_map = std::make_shared<LinkParentMap>();
    const std::string name(file_name_of_path(test_path(c.path)));
    auto staged = run(stage_single_path(into, test_path(c.path), staged_file(name, 0), stage_run, 0));
    ASSERT_TRUE(staged.has_value()) << error_set::traced_to_string(staged.error());
    EXPECT_EQ(staged->repository_id, c.linked ? linked_id : repository_id);
    EXPECT_EQ(stage_run->link_map->any_link_parent_changed(), c.linked);
    if (!c.linked) {
      EXPECT_TRUE(has_all(flags_in(into.state, host(), c.inside_path), node_flags::StagedAdd));
      continue;
    }
    const std::optional<LinkParentEntry> entry = stage_run->link_map->find_link_parent(linked_id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->link_node, ext);
    EXPECT_TRUE(has_all(flags_in(entry->linked_state, linked_repository(), c.inside_path), node_flags::StagedAdd));
    // Nothing lands below the link node in the host's own state.
    auto states = repository_states(host());
    EXPECT_EQ(run(read_node_in_state(into.state, *states, ext)).value().child, kRootNode);
  }
}

TEST_F(StageSinglePathIntoLinks, WithoutALinkMapAPathInsideALinkIsRefusedAndNothingChanges) {
  // Nobody would store the linked state, and the caller would take the node for one of its own.
  for (const char* path : {"libs/ext/src/new.c", "libs/ext/new.c"}) {
    SCOPED_TRACE(path);
    StageTarget into = target();
    const std::string name(file_name_of_path(test_path(path)));
    auto refused = run(stage_single_path(into, test_path(path), staged_file(name, 0), new_stage_run(false), 0));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_set::traced_to_string(refused.error()),
              "Links not yet implemented, cannot perform actions in other repositories");
    EXPECT_FALSE(state_header_is_dirty(*into.state));
  }
}

TEST_F(StageSinglePathIntoLinks, AMissingParentIsNamedAndAStaleActionDoesNotSurvive) {
  auto refused = run(stage_single_path(target(), test_path("libs/missing/x.c"), staged_file("x.c", 0),
                                       new_stage_run(false), 0));
  ASSERT_FALSE(refused.has_value());
  const std::string text = error_set::traced_debug_string(refused.error());
  EXPECT_NE(text.find("Invalid path libs/missing"), std::string::npos) << text;
  EXPECT_EQ(text.find("libs/missing/x.c"), std::string::npos) << text;

  StageTarget into = target();
  auto updated = run(stage_single_path(into, test_path("old.c"), staged_file("old.c", node_flags::StagedModify),
                                       new_stage_run(false), 0));
  ASSERT_TRUE(updated.has_value()) << error_set::traced_to_string(updated.error());
  EXPECT_EQ(flags_in(into.state, host(), "old.c"), NodeFlags(node_flags::File | node_flags::StagedModify));
}

}  // namespace
}  // namespace vesk::revision::testing
