// How the engine reads what it keeps in the content store (state blocks, trees, metadata, file
// content): one stored object, a single fragment or a fragment list, from the local store or, when
// the options allow it, from the remote through a session of its own. Each read holds the repository
// while it runs; reads of different objects may run in parallel tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "revision/repository/repository_context.h"
#include "revision/content/storage_bridge.h"
#include "revision/util/file_stamp.h"
#include "storage/read/store_options.h"

namespace vesk::revision {

using ByteRange = std::optional<std::pair<uint64_t, uint64_t>>;

// The object, or the part of it inside `range` (cut to the content), as a shared buffer; a single
// fragment is returned as a view of what the store read, without a copy.
storage::Task<ImmutableResult<storage::SharedBytes>> read_immutable_content(ByteRange range,
                                                                            storage::StoreOptions options,
                                                                            RepositoryRef repository,
                                                                            base::AddressWithId address);

// The same into `destination`, which must hold exactly the bytes of the range; it is written only
// once every check has passed. An empty range succeeds without touching it.
storage::Task<ImmutableResult<void>> read_immutable_content_into_buffer(ByteRange range,
                                                                        storage::StoreOptions options,
                                                                        RepositoryRef repository,
                                                                        std::span<uint8_t> destination,
                                                                        base::AddressWithId address);

// The object into the file `target`, through a temporary file and a rename unless the options ask
// for writing in place.
storage::Task<ImmutableResult<void>> read_immutable_content_to_file(storage::StoreOptions options,
                                                                    RepositoryRef repository,
                                                                    std::string target,
                                                                    base::AddressWithId address);

// The same, the file's execute bits set from `executable` in the step that puts it in place; the
// written file's metadata once it is in place (zero when it could not be read).
storage::Task<ImmutableResult<FileStamp>> read_immutable_content_to_mode_file(storage::StoreOptions options,
                                                                          RepositoryRef repository,
                                                                          std::string target,
                                                                          base::AddressWithId address,
                                                                          bool executable);

// Whether the local store holds the object's payload (under any partition); false when it cannot tell.
storage::Task<bool> has_local_payload(RepositoryRef repository, base::AddressWithId address);

}  // namespace vesk::revision
