// Helpers of the state tests: node records for files, directories and links, and building a tree
// of nodes in a state.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "error_set/debug_text.h"
#include "revision/state/create_node.h"
#include "revision/util/hashing.h"
#include "memory_repository.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {

inline Node file_record(std::string_view name, uint64_t size = 0) {
  Node n;
  n.flags = node_flags::File;
  n.name_hash = hash_name_casefolded(name);
  n.size = size;
  n.address.address.bytes[0] = uint8_t(size);
  return n;
}

inline Node directory_record(std::string_view name) {
  Node n;
  n.name_hash = hash_name_casefolded(name);
  return n;
}

inline NodeId add(StateRef state, MemoryRepository& repo, const Node& record, std::string_view name,
                  NodeId parent) {
  auto id = run(create_node(state, repo, record, name, parent));
  EXPECT_TRUE(id.has_value()) << name;
  return id.value_or(kNoNode);
}

// The message of an error: the display text of an `Internal`'s source, else the kind's text.
template <class E>
std::string error_text(const error_set::Traced<E>& error) {
  if (const auto& source = error.inner.source()) return error_set::display_string(*source);
  return std::string(error.inner.text());
}

}  // namespace vesk::revision::testing
