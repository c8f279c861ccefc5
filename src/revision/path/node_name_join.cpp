/*
 * Turns the stored name of a node into a path component. `child_name` reads and checks it,
 * `child_name_owned` copies it out, and the block-based joins pass that copy to the plain text
 * joins of `repo_path.h`. `checked_child_path` starts from a name the caller already holds and
 * puts it through the same check.
 */
#include "revision/path/node_name_join.h"

#include <string>

#include "revision/path/node_name.h"

namespace vesk::revision {

SizeResult<std::string_view> child_name(const NodeBlockData& data, NodeId node) {
  VESK_TRY(name, data.node_name(node_slot_of(node)));
  VESK_TRY_VOID(check_child_name(name, node));
  return name;
}

SizeResult<std::string> child_name_owned(const NodeBlock& block, NodeId node) {
  return block.with_read([&](const NodeBlockData& data) -> SizeResult<std::string> {
    auto name = child_name(data, node);
    if (!name) return std::unexpected(std::move(name.error()));
    // Copied inside the callback, while the lock is still held; a returned view would outlive that
    // protection.
    return std::string(*name);
  });
}

SizeResult<void> push_path_component(RepoPathBuf& buffers, const NodeBlock& block, NodeId node) {
  VESK_TRY(name, child_name_owned(block, node));
  push_path_component(buffers, std::string_view(name));
  return {};
}

SizeResult<RepoPathBuf> join_path(const RepoPath& path, const NodeBlock& block, NodeId node) {
  VESK_TRY(name, child_name_owned(block, node));
  return join_path(path, std::string_view(name));
}

SizeResult<RepoPath> child_path(const RepoPath& path, const NodeBlock& block, NodeId node) {
  VESK_TRY(joined, join_path(path, block, node));
  return repo_path_from_buffers(std::move(joined));
}

SizeResult<RepoPath> checked_child_path(const RepoPath& path, std::string_view name, NodeId node) {
  VESK_TRY_VOID(check_child_name(name, node));
  return child_path(path, name);
}

}  // namespace vesk::revision
