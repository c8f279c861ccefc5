// Setting a caller's encoded metadata values into a blob, for the changes of file and revision
// metadata: values of type 5 and 6 as they are, a `Binary` value (type 255) as the address of the
// content of the file it names. Safe from any task of a call.
#pragma once

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_change.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

template <class T>
using MetadataSetResult = Result<T, error_set::MetadataSetError>;

// `blob` with key i set to value i (of stored type i) in order, for as many entries as there are keys
// (the caller has checked that values and types match them), a later entry of a key replacing an earlier one. A `Binary`
// file that cannot be named or read fails under "Invalid path", its content not stored under
// "Failed to write payload"; what was stored before a failure stays in the store unreferenced.
asio::awaitable<MetadataSetResult<MetadataBlob>> apply_metadata_values(RepositoryRef repository, MetadataBlob blob,
                                                                       MetadataAssignments values);

}  // namespace vesk::revision
