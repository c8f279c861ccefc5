// The scene of the commit tests: a working tree in a temporary directory, a repository over
// in-memory stores rooted there with its write token, and staged states built node by node with
// their files written to the working tree, marked staged (and dirty) as staging marks them.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "revision/anchor/anchors.h"
#include "revision/commit/commit_staged_revision.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../scan/tree_scan_fixture.h"

namespace vesk::revision::testing {

class CommitTest : public TreeScanTest {
 protected:
  void SetUp() override {
    branch.bytes.fill(0xB1);
    ASSERT_TRUE(run(store_current_anchor_branch(repository, branch)).has_value());
  }

  void write_file(const std::string& path, std::string_view content) {
    const std::filesystem::path full = tree.path() / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }

  // The state of the current revision, to stage changes on.
  StateRef staged_on_current() {
    auto anchor = run(load_current_anchor(repository));
    EXPECT_TRUE(anchor.has_value());
    auto state = run(deserialize_state(anchor ? anchor->address : base::Address{}, *states));
    EXPECT_TRUE(state.has_value());
    auto tree_loaded = run(load_tree(*state, *states));
    EXPECT_TRUE(tree_loaded.has_value());
    // As staging makes it: a child of the current revision without metadata of its own.
    set_state_revision_number(**state, 0);
    set_state_parent(**state, anchor->address);
    set_state_merge_parent(**state, base::Address{});
    set_state_metadata_address(**state, base::Address{});
    return *state;
  }

  void stage(const StateRef& state, NodeId node, NodeFlags mark) {
    ASSERT_TRUE(run(set_node_staged_flags(state, *states, node, mark, false)).has_value());
  }
  void mark_dirty(const StateRef& state, NodeId node, NodeFlags mark) {
    ASSERT_TRUE(run(set_node_dirty_flags(state, *states, node, mark, false)).has_value());
  }

  // A new file in the working tree and in `state`, staged as an addition.
  NodeId add_staged_file(const StateRef& state, const std::string& name, std::string_view content, NodeId parent,
                         const std::string& path) {
    write_file(path, content);
    const NodeId node = add_node(state, stored_file_record(name, content), name, parent);
    stage(state, node, node_flags::StagedAdd);
    return node;
  }

  void change_flags(const StateRef& state, NodeId node, NodeFlags flags) {
    auto block = run(get_node_block(state, *states, node_block_of(node)));
    ASSERT_TRUE(block.has_value());
    change_node_block(*state, *block, node_block_of(node), [&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(node));
      record.flags = flags;
      data.set_node(node_slot_of(node), record);
    });
  }

  void store_staged(const StateRef& state) {
    auto stored = run(store_revision_state(state, states));
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(run(store_staged_anchor(repository, *stored)).has_value());
  }

  CommitResult<base::Address> commit(std::string message = "change", CommitSwitches switches = {}) {
    CommitRequest request;
    request.message = std::move(message);
    request.repository = repository;
    request.switches = switches;
    return run(commit_with_arrays(std::move(request)));
  }

  StateRef open(const base::Address& address) {
    auto state = run(deserialize_state(address, *states));
    EXPECT_TRUE(state.has_value());
    return state.value_or(new_empty_state());
  }

  base::Id16 branch;
};

}  // namespace vesk::revision::testing
