// The scene of the working-tree scan tests: a working tree in a temporary directory, a repository
// context over in-memory stores rooted there, and states built node by node whose file nodes carry
// the content address of the text they stand for. Changes are shown as short lines ("A dir/x",
// "D y", "K z", "M old -> new") so that a test compares a whole list at once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/filter.h"
#include "revision/repository/write_token.h"
#include "revision/scan/scan_types.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/util/hashing.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_store.h"
#include "../state/state_fixture.h"
#include "../util/run_task.h"
#include "../util/temp_dir.h"

namespace vesk::revision::testing {

// The node of a file holding `content`: its size and the address the content has in the store.
inline Node stored_file_record(std::string_view name, std::string_view content) {
  Node n;
  n.flags = node_flags::File;
  n.name_hash = hash_name_casefolded(name);
  n.size = content.size();
  if (!content.empty()) {
    n.address.address = base::hash_bytes_blake3(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  }
  return n;
}

// A directory (or, with `flags` Link, a link) node without content.
inline Node flagged_directory_record(std::string_view name, NodeFlags flags) {
  Node n = directory_record(name);
  n.flags = flags;
  return n;
}

inline std::string scan_change_line(const NodeChange& change) {
  switch (change.action) {
    case NodeChangeAction::Add: return "A " + std::string(change.path.text());
    case NodeChangeAction::Delete: return "D " + std::string(change.path.text());
    case NodeChangeAction::Keep: return "K " + std::string(change.path.text());
    case NodeChangeAction::Move:
      return "M " + std::string(change.from_path ? change.from_path->text() : "?") + " -> " +
             std::string(change.path.text());
    case NodeChangeAction::Copy: return "C " + std::string(change.path.text());
  }
  return "?";
}

inline std::vector<std::string> scan_change_lines(const std::vector<NodeChange>& changes) {
  std::vector<std::string> lines;
  for (const auto& change : changes) lines.push_back(scan_change_line(change));
  return lines;
}

inline FilterPairRef ignoring_patterns(std::vector<std::string> patterns) {
  auto pair = std::make_shared<FilterPair>();
  for (const auto& pattern : patterns) EXPECT_TRUE(add_filter_exclusion(pair->ignore, pattern)) << pattern;
  return pair;
}

class TreeScanTest : public ::testing::Test {
 protected:
  // A context rooted at the working tree (or at `root`, or without a root), with `filters` as its
  // filter pair.
  RepositoryRef make_repository(FilterPairRef filters = nullptr, bool with_root = true,
                                std::optional<std::filesystem::path> other_root = std::nullopt) {
    base::Id16 repository_id;
    repository_id.bytes.fill(0x5A);
    base::Id16 instance_id;
    instance_id.bytes.fill(0x11);
    std::optional<std::filesystem::path> root;
    if (with_root) root = other_root ? *other_root : tree.path();
    RepositoryContext context = new_repository_context(root, content, values, repository_id, instance_id,
                                                       connection_state::Offline{}, std::move(filters), true);
    if (!token) token = run(acquire_write_token(tree.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  void use_filters(FilterPairRef filters) {
    repository = make_repository(std::move(filters));
    states = repository_states(repository);
  }

  NodeId add_node(const StateRef& state, const Node& record, std::string_view name, NodeId parent) {
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }
  // A file node standing for `content`; the file on disk is the test's business.
  NodeId add_file(const StateRef& state, std::string_view name, std::string_view content, NodeId parent) {
    return add_node(state, stored_file_record(name, content), name, parent);
  }
  NodeId add_dir(const StateRef& state, std::string_view name, NodeId parent) {
    return add_node(state, directory_record(name), name, parent);
  }
  // Both states hold the node (the working copy as committed and staged).
  std::pair<NodeId, NodeId> add_file_both(std::string_view name, std::string_view content, NodeId parent1,
                                          NodeId parent2) {
    return {add_file(state1, name, content, parent1), add_file(state2, name, content, parent2)};
  }

  Node node_of(const StateRef& state, NodeId id) {
    auto record = run(read_node_in_state(state, *states, id));
    EXPECT_TRUE(record.has_value());
    return record.value_or(Node{});
  }

  StateResult<ScanResult> scan(std::optional<std::string> path = std::nullopt, uint8_t track_dirty = 0,
                               LinkedEntries linked = nullptr, uint16_t filter_selection = 3) {
    std::optional<RepoPath> at;
    if (path) at = repo_path_from_str(*path);
    return run(scan_filesystem_deltas(std::move(at), repository, state1, repository, state2, std::move(linked),
                                      filter_selection, track_dirty));
  }
  std::vector<std::string> scan_lines(std::optional<std::string> path = std::nullopt, uint8_t track_dirty = 0) {
    auto scanned = scan(std::move(path), track_dirty);
    EXPECT_TRUE(scanned.has_value());
    return scanned ? scan_change_lines(scanned->changes) : std::vector<std::string>{"<failed>"};
  }

  TempDir tree;
  storage::StoreHandle content = storage::LocalImmutableStore::open(storage::ImmutableStoreOptions{}).value();
  MutableStoreHandle values = storage::LocalMutableStore::open({}).value();
  std::optional<WriteToken> token;
  RepositoryRef repository = make_repository();
  StateRepositoryRef states = repository_states(repository);
  StateRef state1 = new_empty_state();
  StateRef state2 = new_empty_state();
};

}  // namespace vesk::revision::testing
