/*
 * Moves metadata blobs between memory and the content store, applying the same size limit in both
 * directions. Loading hands out a blob only after its header has been checked. Storing yields the
 * content address, or the zero address for an empty blob, which callers keep as the mark for no
 * metadata.
 */
#include "revision/metadata/metadata_storage.h"

#include <fmt/format.h>

namespace vesk::revision {

using error_set::MetadataError;

asio::awaitable<MetadataResult<MetadataBlob>> load_metadata_blob(StateObjectStore& store,
                                                                 base::Address address) {
  // Blobs are stored as plain state objects, so the lookup pairs the address with a zero id.
  auto content =
      co_await store.read_at_most(base::address_with_zero_id(address), kMetadataBlobLimit);
  if (!content) {
    co_return std::unexpected(error_set::forward_failure<MetadataError>(
        std::move(content.error()), "reading metadata", std::source_location::current()));
  }
  MetadataBlob blob((*content)->begin(), (*content)->end());
  VESK_CO_TRY_VOID(check_metadata_header(blob));
  co_return blob;
}

asio::awaitable<MetadataResult<base::Address>> store_metadata_blob(StateObjectStore& store,
                                                                   std::span<const uint8_t> blob,
                                                                   std::string_view write_context) {
  if (blob.empty()) co_return base::Address{};
  // A blob of exactly the limit is accepted, which matches what the limited read above asks for.
  if (blob.size() > kMetadataBlobLimit) {
    co_return std::unexpected(error_set::make_traced(MetadataError(error_set::Oversized{fmt::format(
        "metadata size {} exceeds {} byte limit; store large values as separate blobs and "
        "reference them via hash",
        blob.size(), kMetadataBlobLimit)})));
  }
  // The span does not own its bytes, so the write is given a shared copy of its own.
  auto copy = std::make_shared<const ByteBuffer>(blob.begin(), blob.end());
  auto written = co_await store.write(std::move(copy), StateWriteMarks{.state_object = false});
  if (!written) {
    co_return std::unexpected(error_set::forward_failure<MetadataError>(
        std::move(written.error()), write_context, std::source_location::current()));
  }
  co_return *written;
}

}  // namespace vesk::revision
