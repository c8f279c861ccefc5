/*
 * Stores a buffer or a file, choosing between one fragment and the fragment engine. A file goes to
 * the engine together with a callback, through which content handed over whole comes back to
 * write_content and its size test. Content up to FRAGMENT_SIZE_THRESHOLD is addressed here and
 * passed to store_fragment.
 */
#include "storage/write/write_content.h"

#include "storage/fragment/content_address.h"
#include "storage/write/file_engine_run.h"

namespace vesk::storage {

Task<StorageResult<StoredFragmentResult>> write_content(FragmentWriteOptions options, StoreHandle store,
                                                        SharedBytes buffer, PartitionId partition, base::Id16 id,
                                                        RemoteSource remote, TrackerHandle tracker) {
  if (buffer.size() > FRAGMENT_SIZE_THRESHOLD) {
    ContentToStore input{std::move(store), partition, id, std::move(buffer), std::move(remote), std::move(tracker),
                         options,          false,                {}};
    co_return co_await run_fragment_engine(std::move(input));
  }
  // From here on the size is read from payload, as buffer may have been moved from. An empty
  // buffer takes this way too, and store_fragment's check refuses it.
  SharedBytes payload = options.copy_chunks ? SharedBytes::copy_of(buffer) : std::move(buffer);
  AddressWithId address{content_address(payload), id};
  Fragment header{options.header_flags(), static_cast<uint32_t>(payload.size()), payload.size()};
  std::optional<MemoryPermit> permit = co_await acquire_memory_permit(payload.size());
  FragmentToStore fragment{std::move(store),  std::move(payload), partition, address, header, std::move(permit),
                           std::move(remote), std::move(tracker), options.header_bit16 != 0};
  co_return co_await store_fragment(std::move(fragment));
}

Task<StorageResult<StoredContent>> write_file_content(std::string path, FragmentWriteOptions options, base::Id16 id,
                                                      StoreHandle store, PartitionId partition, RemoteSource remote,
                                                      TrackerHandle tracker, bool stat_after_read) {
  // Held by this frame until the run is over, so it spans the storing as well as the read.
  FilePermit permit = co_await acquire_file_permit();
  ContentToStore input{std::move(store), partition, id, SharedBytes(), std::move(remote), std::move(tracker),
                       options,          false,     {}};
  // Capturing input by reference holds because input lives in this frame until the run has been
  // awaited; its handles are copied, so that input stays whole.
  WholeFileRun small_file = [&input](SharedBytes content) {
    return write_content(input.options, input.store, std::move(content), input.partition, input.id, input.remote,
                         input.tracker);
  };
  std::optional<struct stat> after_read;
  auto stored = co_await run_fragment_engine_on_file(std::move(path), input, std::move(small_file),
                                                     stat_after_read ? &after_read : nullptr);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return StoredContent{stored->address, stored->header, after_read};
}

}  // namespace vesk::storage
