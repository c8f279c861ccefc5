// Writing one file node of a revision state into the working tree: its parent directory made, its
// content written from the content store (an empty node creates an empty file without reading the
// store), the execute bits added when the node's mode asks for them, the path's modification-time
// record cleared, and the file counted in the pass's progress. Spawns nothing and holds no lock;
// callers never write one path twice at once.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/realize/realize_progress.h"

namespace vesk::revision {

// The written file's status as found on disk afterwards. The progress gains one file and the
// node's size only when every step succeeded.
asio::awaitable<RealizeResult<ProviderFileStatus>> write_node_file(RepositoryRef repository,
                                                           std::shared_ptr<const FilesystemProvider> provider,
                                                           RepoPath path, RealizeProgressRef progress, Node node);

// The same through the repository's own provider.
asio::awaitable<RealizeResult<ProviderFileStatus>> provider_write_node_file(RepositoryRef repository, RepoPath path,
                                                                    RealizeProgressRef progress, Node node);

}  // namespace vesk::revision
