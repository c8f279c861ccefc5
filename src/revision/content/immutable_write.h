// How the engine stores the immutable objects it produces, and how it copies one already stored
// fragment to the remote storage service (with back-off while the server asks the client to slow
// down). Writes of different objects may run in parallel tasks; each holds the repository while it
// runs.
#pragma once

#include <optional>

#include "revision/repository/repository_context.h"
#include "revision/content/storage_bridge.h"
#include "storage/write/store_fragment.h"

namespace vesk::revision {

// The stored object's key and the header of its top fragment as the store recorded it.
struct StoredObject {
  base::AddressWithId address;
  storage::Fragment header;
};

struct RawFragment {
  storage::Fragment header;
  storage::SharedBytes payload;  // as stored: compressed or not, a list payload for a list
};

// Content of at most one fragment is stored as one fragment, larger content through the fragment
// engine as a fragment list; with `remote` on the new fragments also go to the remote.
storage::Task<ImmutableResult<StoredObject>> write_immutable_content(storage::FragmentWriteOptions options,
                                                                     RepositoryRef repository,
                                                                     storage::SharedBytes content,
                                                                     base::Id16 id);

// The fragment as the local store holds it under the repository's partition.
storage::Task<ImmutableResult<RawFragment>> load_raw_fragment(RepositoryRef repository,
                                                              base::AddressWithId address);

// Sends one stored fragment to the remote through `source`'s session.
storage::Task<ImmutableResult<void>> put_fragment_remote(storage::RemoteSource source,
                                                         base::AddressWithId address,
                                                         storage::Fragment header,
                                                         std::optional<storage::SharedBytes> payload);

}  // namespace vesk::revision
