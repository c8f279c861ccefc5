// The two steps of reading one stored fragment: loading it from the local store (retrying while the
// store is overloaded) and decoding it into what the caller asked for (decompressed content, a check
// of the content against its address, both or neither). Safe from any number of tasks at once.
#pragma once

#include "storage/compress/codec.h"
#include "storage/read/store_options.h"
#include "storage/write/local_store_access.h"

namespace vesk::storage {

struct ReadFragment {
  Fragment header;
  SharedBytes payload;
};

Task<StorageResult<ReadFragment>> read_local_fragment(StoreHandle store, PartitionId partition,
                                                      AddressWithId address, QueryMatch mode);

Task<StorageResult<ReadFragment>> decode_fragment(const StoreOptions& options, SharedBytes payload, Fragment header,
                                                  AddressWithId address);

// A codec failure in the storage error set: NotSupported stays NotSupported, anything else is Internal.
TracedStorageError from_codec_error(error_set::Traced<CodecError> error);

}  // namespace vesk::storage
