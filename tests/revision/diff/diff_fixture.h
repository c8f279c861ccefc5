// States for the diff tests: a repository context over in-memory stores, its state reader, and
// helpers that build trees of nodes in states held in memory, edit node records in place and make
// the change sides of nodes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "revision/change/node_change.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/diff_sink.h"
#include "revision/filter/filter.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/store_state.h"
#include "../repository/repository_fixture.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {

// A file whose content address begins with `content` and whose file id begins with `file_id`.
inline Node file_node(std::string_view name, uint8_t content, uint8_t file_id = 0) {
  Node n = file_record(name);
  n.address.address.bytes[0] = content;
  n.address.id.bytes[0] = file_id;
  return n;
}

inline Node stored_directory_node(std::string_view name, uint8_t content = 0) {
  Node n = directory_record(name);
  n.address.address.bytes[0] = content;
  return n;
}

inline Node link_node(std::string_view name) {
  Node n = directory_record(name);
  n.flags = node_flags::Link;
  return n;
}

class DiffFixture : public ::testing::Test {
 protected:
  StateRef new_state() { return new_empty_state(); }

  NodeId add_node(const StateRef& state, const Node& record, std::string_view name, NodeId parent) {
    auto id = run(create_node(state, *reader, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }

  // Runs `change` on the record of `id` in place.
  template <class F>
  void edit(const StateRef& state, NodeId id, F&& change) {
    auto block = run(get_node_block(state, *reader, node_block_of(id)));
    ASSERT_TRUE(block.has_value());
    (*block)->with_write([&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(id));
      change(record);
      data.set_node(node_slot_of(id), record);
    });
  }
  void set_flags(const StateRef& state, NodeId id, NodeFlags flags) {
    edit(state, id, [&](Node& n) { n.flags = flags; });
  }

  Node record_of(const StateRef& state, NodeId id) {
    auto record = run(read_node_in_state(state, *reader, id));
    EXPECT_TRUE(record.has_value());
    return record.value_or(Node{});
  }

  // The change side of node `id` of `state`, with the record's address and flags.
  NodeChangeState side(const StateRef& state, NodeId id) {
    const Node record = record_of(state, id);
    return NodeChangeState{repository, state, record.address, id, record.flags};
  }
  NodeChangeState no_node(const StateRef& state) { return empty_change_side(repository, state); }

  // A repository `id` on the same server, for the tests that mount one through a link node.
  void open_linked(uint8_t id) {
    linked_id = id_of(id);
    linked = run(connect_repository_remote(repository, linked_id));
    linked_reader = repository_states(linked);
  }
  base::Address store_linked_state(const StateRef& state) {
    auto stored = run(store_revision_state(state, linked_reader));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }
  // A link node "mount" at the root of `s` showing `linked_state` of the linked repository.
  void mount(const StateRef& s, const base::Address& linked_state, NodeFlags extra = 0) {
    Node link = link_node("mount");
    link.flags |= extra;
    link.address = base::AddressWithId{linked_state, linked_id};
    link.child = kRootNode;
    add_node(s, link, "mount", kRootNode);
  }

  base::Id16 linked_id;
  RepositoryRef linked;
  StateRepositoryRef linked_reader;

  // A context over the same stores whose ignore filter excludes `patterns`.
  RepositoryRef filtered(const std::vector<std::string>& patterns) {
    auto pair = std::make_shared<FilterPair>();
    for (const auto& pattern : patterns) EXPECT_TRUE(add_filter_exclusion(pair->ignore, pattern).has_value());
    return std::make_shared<RepositoryContext>(clone_with_filter(*repository, std::move(pair)));
  }

  RepositoryRef repository = make_context(connection_state::Offline{});
  StateRepositoryRef reader = repository_states(repository);
};

// "<action> <path>" of each change, with " <- <from path>" for a change that carries one.
inline std::vector<std::string> change_lines(const std::vector<NodeChange>& changes) {
  static constexpr const char* kActions[] = {"Keep", "Add", "Delete", "Move", "Copy"};
  std::vector<std::string> lines;
  for (const NodeChange& change : changes) {
    std::string line = std::string(kActions[size_t(change.action)]) + " " + std::string(change.path.text());
    if (change.from_path) line += " <- " + std::string(change.from_path->text());
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vesk::revision::testing
