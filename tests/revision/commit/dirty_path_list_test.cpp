// The dirty paths a commit, a rebase or a merge carry across: a dirty child whose name cannot be
// read ends the walk instead of dropping out of the list, and the repository's rules leave paths out
// unless the running call turns them off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision/commit/dirty_path_list.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/util/hashing.h"
#include "../repository/repository_fixture.h"
#include "../scan/tree_scan_fixture.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {
namespace {

// The settings of the running call as these tests set them.
CallSettings& dirty_list_settings() {
  static CallSettings settings;
  return settings;
}

class DirtyPathList : public ::testing::Test {
 protected:
  DirtyPathList() {
    set_call_settings_reader([]() -> std::optional<CallSettings> { return dirty_list_settings(); });
  }
  ~DirtyPathList() override {
    set_call_settings_reader(nullptr);
    dirty_list_settings() = {};
  }

  NodeId dirty(std::string_view name, NodeFlags flags, NodeId parent = kRootNode) {
    Node record;
    record.flags = flags;
    record.name_hash = hash_name_casefolded(name);
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }
  StateResult<std::vector<std::string>> collect() {
    return run(collect_repository_dirty_paths(state, states, *repository, StagedDirtyPaths::Keep));
  }

  RepositoryRef repository = std::make_shared<RepositoryContext>(
      new_repository_context(std::nullopt, std::make_shared<storage::testing::MemoryStore>(),
                             std::make_shared<CountingMutableStore>(), id_of(0x5A), id_of(0x11),
                             connection_state::Offline{}, ignoring_patterns({"*.tmp"}), true));
  StateRepositoryRef states = repository_states(repository);
  StateRef state = new_empty_state();
};

TEST_F(DirtyPathList, ADirtyChildWhoseNameCannotBeReadEndsTheWalk) {
  const NodeId directory = dirty("d", node_flags::Dirty);
  dirty("a.txt", node_flags::File | node_flags::DirtyModify, directory);
  const NodeId broken = dirty("b.txt", node_flags::File | node_flags::DirtyModify, directory);
  ASSERT_EQ(collect().value_or(std::vector<std::string>{}), (std::vector<std::string>{"d/b.txt", "d/a.txt"}));

  auto block = run(get_node_block(state, *states, node_block_of(broken)));
  ASSERT_TRUE(block.has_value());
  (*block)->with_write([&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(broken));
    record.name_offset = 1u << 20;
    data.set_node(node_slot_of(broken), record);
  });
  auto collected = collect();
  ASSERT_FALSE(collected.has_value()) << "a dirty mark would drop out of what is carried across";
  EXPECT_TRUE(trace_has(collected.error(), "Node name"));
}

TEST_F(DirtyPathList, TheIgnoreRulesLeaveAPathOutUnlessTheCallTurnsThemOff) {
  const NodeId directory = dirty("build.tmp", node_flags::DirtyAdd);
  dirty("out.o", node_flags::File | node_flags::DirtyAdd, directory);
  dirty("kept.txt", node_flags::File | node_flags::DirtyModify);
  struct Case {
    bool filters_disabled;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {false, {"kept.txt"}},
      {true, {"kept.txt", "build.tmp", "build.tmp/out.o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters_disabled ? "filters disabled" : "filters on");
    dirty_list_settings().filters_disabled = c.filters_disabled;
    auto collected = collect();
    ASSERT_TRUE(collected.has_value());
    EXPECT_EQ(*collected, c.paths);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
