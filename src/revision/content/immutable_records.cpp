/*
 * Reads a whole fixed-size record by capping the object size at the destination's length and
 * passing the call to the buffer read.
 */
#include "revision/content/immutable_records.h"

namespace vesk::revision {

storage::Task<ImmutableResult<void>> load_record_bytes(storage::StoreOptions options, RepositoryRef repository,
                                                       base::AddressWithId address, std::span<uint8_t> destination) {
  // With a 64-byte destination, an object of 65 bytes exceeds the cap.
  options.max_size = destination.size();
  co_return co_await read_immutable_content_into_buffer(std::nullopt, options, std::move(repository), destination,
                                                        address);
}

}  // namespace vesk::revision
