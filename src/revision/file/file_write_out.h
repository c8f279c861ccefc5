// Copying stored content out of a repository into a file on disk: the content under an address,
// or the file at a repository path in a revision (by default the staged state, else the current
// one). The destination may be anywhere; inside the working tree only with the repository's write
// token. An existing regular file is replaced only when the call forces it. One task; states are
// shared read-only.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "error_set/traced.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

template <class T>
using FileWriteResult = Result<T, error_set::FileWriteError>;

struct FileWriteRequest {
  std::string address;   // when not empty, `path` and `revision` are not used
  std::string path;      // a file-system path naming the repository file
  std::string revision;  // empty: the staged state, else the current one
  std::string output;    // relative: against the process's current directory
  RevisionLookup lookup;
};

// Reports the written file (event 84) on success. Writing inside the working tree needs the
// context's write token.
asio::awaitable<FileWriteResult<void>> write_files_out(RepositoryRef repository, FileWriteRequest request);

}  // namespace vesk::revision
