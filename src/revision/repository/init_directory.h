// Turning a working tree without a repository into one with a fresh, empty repository: the
// repository directory ".vesk" with its "id" and "instance" files, the stores (in the directory, in
// a shared store, or in memory), the instance registration, the default branch made current, and
// finally "config.toml". Used by repository creation and cloning, which hold the repository's write
// token throughout. Nothing already written is removed when a step fails: the directory then stays
// recognisable as a (partial) repository and refuses a second initialisation.
#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/write_token.h"

namespace vesk::revision {

struct InitDirectoryRequest {
  RepositoryConfig config;  // saved as "config.toml" at the end
  std::filesystem::path root;
  WriteToken write_token;  // held by the caller; the new context keeps it
  base::Id16 repository_id;
  base::Id16 default_branch_id;
  std::string default_branch_name;
  bool in_memory = false;  // stores held in memory only, not cached for later opens
  // Whether the caller, which stores more in the new stores, flushes them itself and then syncs every
  // file and directory of the repository directory once it is complete. The stores are then not
  // flushed here and the files written here skip their own syncs, which would only wait in turn;
  // otherwise the stores are flushed durably at the end.
  bool synced_whole_by_caller = false;
};

// The context of the new repository, without a remote connection. A root already holding ".zub" or
// ".vesk" fails with `RepositoryAlreadyExists` naming the root.
asio::awaitable<Result<RepositoryRef, error_set::CallError>> initialize_repository_directory(
    InitDirectoryRequest request);

}  // namespace vesk::revision
