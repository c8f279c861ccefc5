// The link operations on an opened repository, apart from the call frame that opens and releases it:
// the caller's arguments turned into engine values, the engine operation run, and its outcome as the
// call's result. Run inside the call's task context.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "revision/link/link_errors.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

// The working-tree path `link_path` as a repository path below the working-tree root.
revision::LinkResult<revision::RepoPath> link_repo_path(const revision::RepositoryContext& repository,
                                                        const std::string& link_path);

asio::awaitable<CallOutcome> list_repository_links(revision::RepositoryRef repository);
// `link_path` is a working-tree path of the link's directory.
asio::awaitable<CallOutcome> remove_repository_link(revision::RepositoryRef repository, std::string link_path);

}  // namespace vesk::api
