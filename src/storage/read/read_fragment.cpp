#include "storage/read/read_fragment.h"

#include <fmt/format.h>

#include "storage/compress/compression_pool.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/fragment/content_address.h"

namespace vesk::storage {

TracedStorageError from_codec_error(error_set::Traced<CodecError> error) {
  return error_set::convert_into<StorageError>(std::move(error));
}

Task<StorageResult<ReadFragment>> read_local_fragment(StoreHandle store, PartitionId partition,
                                                      AddressWithId address, QueryMatch mode) {
  RetryBackoff backoff = default_retry_backoff();
  for (;;) {
    auto loaded = co_await load_local_fragment(store, partition, address, mode);
    if (loaded) co_return ReadFragment{loaded->header, std::move(loaded->payload)};
    const StoreError& failure = loaded.error();
    if (failure.inner.is<error_set::AddressNotFound>() ||
        failure.inner.is<error_set::PayloadNotFound>()) {
      co_return std::unexpected(new_storage_address_not_found(address));
    }
    if (!is_overloaded(failure)) {
      co_return std::unexpected(
          error_set::new_storage_internal_with_message(std::move(loaded.error()), "store get failed"));
    }
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) co_return std::unexpected(new_storage_slow_down());
  }
}

Task<StorageResult<ReadFragment>> decode_fragment(const StoreOptions& options, SharedBytes payload, Fragment header,
                                                  AddressWithId address) {
  if (!options.decompress && !options.verify) co_return ReadFragment{header, std::move(payload)};
  ReadFragment result{header, payload};
  Address computed;
  if (!header.is_compressed()) {
    if (!options.verify) co_return result;
    computed = content_address(payload);
  } else {
    const DecodeOutput output = options.decode_to_vector ? DecodeOutput::Vector : DecodeOutput::Buffer;
    auto plain = co_await decompress_in_pool(header, payload, output);
    if (!plain)
      co_return std::unexpected(
          error_set::add_context(from_codec_error(std::move(plain.error())), "failed to decompress fragment"));
    if (options.verify) computed = content_address(plain->payload);
    if (options.decompress) result = ReadFragment{plain->header, std::move(plain->payload)};
  }
  if (options.verify && computed != address.address) {
    co_return std::unexpected(new_storage_internal_error(
        fmt::format("fragment hash mismatch, got {}", base::address32_to_hex_string(computed))));
  }
  co_return result;
}

}  // namespace vesk::storage
