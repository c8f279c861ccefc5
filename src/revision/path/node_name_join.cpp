#include "revision/path/node_name_join.h"

#include <string>

namespace vesk::revision {

SizeResult<void> push_path_component(RepoPathBuf& buffers, const NodeBlock& block, uint32_t slot) {
  VESK_TRY(name, block.node_name_owned(slot));
  push_path_component(buffers, std::string_view(name));
  return {};
}

SizeResult<RepoPathBuf> join_path(const RepoPath& path, const NodeBlock& block, uint32_t slot) {
  VESK_TRY(name, block.node_name_owned(slot));
  return join_path(path, std::string_view(name));
}

SizeResult<RepoPath> child_path(const RepoPath& path, const NodeBlock& block, uint32_t slot) {
  VESK_TRY(joined, join_path(path, block, slot));
  return repo_path_from_buffers(std::move(joined));
}

}  // namespace vesk::revision
