#include "storage/read/stream_fragment.h"

#include "base/log/log.h"
#include "base/runtime/spawn.h"

namespace vesk::storage {
namespace {

Task<void> stream_list(ListWalk walk, base::Sender<SharedBytes> stream, ReadFragment top) {
  LeafSink sink = [&stream](LeafPiece piece) -> Task<StorageResult<void>> {
    if (!co_await stream.send(std::move(piece.bytes))) {
      co_return std::unexpected(new_storage_internal_error("stream send failed"));
    }
    co_return StorageResult<void>{};
  };
  auto walked = co_await walk_list_range(walk, top.header, top.payload, 0, top.header.size_content, sink);
  if (!walked) {
    VESK_LOG_WARN("vesk_storage::read", "error while defragmenting during read_stream: {}",
                  error_set::traced_to_string(walked.error()));
  }
}

}  // namespace

Task<StorageResult<void>> stream_fragment(StoreOptions options, StoreHandle store, base::Sender<SharedBytes> stream,
                                          PartitionId partition, AddressWithId address, RemoteSource remote) {
  options.decompress = true;
  auto top = co_await read_fragment_healing(options, store, partition, address, remote);
  if (!top) co_return std::unexpected(std::move(top.error()));
  if (!top->header.is_list()) {
    if (!co_await stream.send(std::move(top->payload))) {
      co_return std::unexpected(new_storage_internal_error("stream send failed"));
    }
    co_return StorageResult<void>{};
  }
  ListWalk walk{options, std::move(store), partition, std::move(remote), address.id};
  base::spawn_detached(stream_list(std::move(walk), std::move(stream), std::move(*top)));
  co_return StorageResult<void>{};
}

}  // namespace vesk::storage
