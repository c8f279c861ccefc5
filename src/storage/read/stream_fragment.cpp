#include "storage/read/stream_fragment.h"

#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "storage/defragment/defragment_pipeline.h"

namespace vesk::storage {
namespace {

// The background reassembly of a streamed list; the caller has its answer already, so a failure
// can only be logged (the reader sees the stream end early).
Task<void> stream_list(DefragmentSource source, DefragmentRoot root, base::Sender<SharedBytes> stream) {
  auto streamed = co_await defragment_into_sink(std::move(source), std::move(root), DefragmentSink(std::move(stream)));
  if (!streamed) {
    VESK_LOG_WARN("vesk_storage::read", "error while defragmenting during read_stream: {}",
                  error_set::traced_to_string(streamed.error()));
  }
}

}  // namespace

Task<StorageResult<uint64_t>> stream_fragment(StoreOptions options, StoreHandle store, base::Sender<SharedBytes> stream,
                                          PartitionId partition, AddressWithId address, RemoteSource remote) {
  options.decompress = true;
  auto top = co_await read_fragment_healing(options, store, partition, address, remote);
  if (!top) co_return std::unexpected(std::move(top.error()));
  if (!top->header.is_list()) {
    auto sent = co_await stream.send(std::move(top->payload));
    if (!sent) {
      co_return std::unexpected(new_storage_internal_error("stream send failed"));
    }
    co_return top->header.size_content;
  }
  const uint64_t size = top->header.size_content;
  DefragmentSource source{options, std::move(store), partition, address.id, std::move(remote)};
  DefragmentRoot root{address, top->header, std::move(top->payload)};
  base::spawn_detached(stream_list(std::move(source), std::move(root), std::move(stream)));
  co_return size;
}

}  // namespace vesk::storage
