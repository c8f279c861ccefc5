// The bodies of the storage operations, as the operation table names them. Each runs inside its
// call's execution context and yields the call's final result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

// As with the other bodies here, the coroutine keeps only references to `call` and `args`, so both
// must outlive it until it completes, including every suspension. Calling a body runs none of its
// code: an asio awaitable starts suspended and has to be awaited or spawned, and one that is
// dropped does no work.
asio::awaitable<CallOutcome> storage_open(OperationCall& call, const VeskStorageOpenArgs& args);
// Closing leaves the shutdown and flush of the handle's stores to a task of the shutdown set. The
// outcome can therefore arrive before the data is flushed, and it does not carry a failure of that
// flush.
asio::awaitable<CallOutcome> storage_close(OperationCall& call, const VeskStorageCloseArgs& args);
asio::awaitable<CallOutcome> storage_flush(OperationCall& call, const VeskStorageFlushArgs& args);
asio::awaitable<CallOutcome> storage_get(OperationCall& call, const VeskStorageGetArgs& args);
asio::awaitable<CallOutcome> storage_get_file(OperationCall& call, const VeskStorageGetFileArgs& args);
asio::awaitable<CallOutcome> storage_get_metadata(OperationCall& call, const VeskStorageGetMetadataArgs& args);
asio::awaitable<CallOutcome> storage_put(OperationCall& call, const VeskStoragePutArgs& args);
asio::awaitable<CallOutcome> storage_put_file(OperationCall& call, const VeskStoragePutFileArgs& args);
asio::awaitable<CallOutcome> storage_upload(OperationCall& call, const VeskStorageUploadArgs& args);
asio::awaitable<CallOutcome> storage_copy(OperationCall& call, const VeskStorageCopyArgs& args);
asio::awaitable<CallOutcome> storage_obliterate(OperationCall& call, const VeskStorageObliterateArgs& args);
asio::awaitable<CallOutcome> storage_mutable_list(OperationCall& call, const VeskStorageMutableListArgs& args);
asio::awaitable<CallOutcome> storage_mutable_load(OperationCall& call, const VeskStorageMutableLoadArgs& args);
asio::awaitable<CallOutcome> storage_mutable_store(OperationCall& call, const VeskStorageMutableStoreArgs& args);
asio::awaitable<CallOutcome> storage_mutable_compare_and_swap(OperationCall& call,
                                                              const VeskStorageMutableCompareAndSwapArgs& args);

}  // namespace vesk::api
