// Putting a push's missing fragments to the server exactly as the local store holds them (header and
// stored payload, never recompressed): one upload task per fragment, about 10,000 at once, each
// retrying while the server asks it to slow down and marking its fragment locally as put. Runs inside
// the pushing task; the upload tasks share the call's storage session and the progress record.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/push_fragment_query.h"
#include "revision/branch/push_progress.h"
#include "revision/repository/repository_context.h"
#include "storage/storage_client.h"

namespace vesk::revision {

// Uploads every entry with a non-zero address; the first failure stops further uploads and is
// returned once the running ones have ended. An empty list touches nothing.
asio::awaitable<PushResult<void>> push_upload_fragments(std::vector<base::AddressWithId> addresses,
                                                        RepositoryRef repository, storage::RemoteSource source,
                                                        PushProgressRef progress);

// One upload: the fragment read under the repository's partition (else under any partition), put
// to the server, then marked as put in the local store (a failed marking is ignored).
asio::awaitable<PushResult<void>> upload_fragment(base::AddressWithId address, RepositoryRef repository,
                                                  storage::RemoteSource source, PushProgressRef progress);

}  // namespace vesk::revision
