// The options every engine call into the content store carries, filled from the repository's
// switches and the running call: `StoreOptions` for reads, `FragmentWriteOptions` for writes.
// Builders of plain values; they never fail and may be called from any task.
#pragma once

#include "revision/repository/repository_context.h"
#include "storage/read/store_options.h"
#include "storage/write/store_fragment.h"

namespace vesk::revision {

// The defaults, with fetched fragments kept locally unless the repository's call-option flag is on,
// files written in place and the alternate file writing as its direct-write and direct-io flags say,
// and written files flushed when the running call asks for it.
storage::StoreOptions make_store_options(const RepositoryContext& repository);

// The defaults, with `remote` on when the repository's writes also go to the remote (its opened flag
// is off).
storage::FragmentWriteOptions store_write_options(RepositoryRef repository);

}  // namespace vesk::revision
