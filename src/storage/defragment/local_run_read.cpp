#include "storage/defragment/local_run_read.h"

#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"
#include "storage/write/inflight_registry.h"
#include "storage/write/local_store_access.h"

namespace vesk::storage {
namespace {

// A leaf the run may take from the store: the read wants decoded content from the local store, and
// no write of the leaf is under way (a reader waits for that on its own).
bool taken_from_store(const DefragmentSource& source, const LeafChunk& chunk) {
  return source.options.use_local && source.options.decompress && !is_zero_address(chunk.address.address) &&
         find_inflight_put(source.partition, chunk.address) == nullptr;
}

// The content of a stored leaf when it is one of `chunk`'s size: sizes are checked against the chunk
// before anything is allocated, and the content against its address when the read verifies.
std::optional<SharedBytes> decoded_leaf(const StoreOptions& options, const LeafChunk& chunk, StoredFragment& stored) {
  const Fragment& header = stored.header;
  if (header.is_list() || header.size_content != chunk.size) return std::nullopt;
  SharedBytes content = shared_payload(std::move(stored.payload));
  if (header.is_compressed()) {
    auto plain = decompress_fragment(header, content.span(), ByteBuffer(static_cast<size_t>(chunk.size)));
    if (!plain || plain->payload.size() != chunk.size) return std::nullopt;
    content = std::move(plain->payload);
  } else if (content.size() != chunk.size) {
    return std::nullopt;
  }
  if (options.verify && content_address(content.span()) != chunk.address.address) return std::nullopt;
  return content;
}

}  // namespace

Task<std::vector<std::optional<SharedBytes>>> read_local_run(const DefragmentSource& source,
                                                             const std::vector<LeafChunk>& chunks) {
  std::vector<std::optional<SharedBytes>> contents(chunks.size());
  std::vector<size_t> taken;
  std::vector<AddressWithId> addresses;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (!taken_from_store(source, chunks[i])) continue;
    taken.push_back(i);
    addresses.push_back(chunks[i].address);
  }
  if (taken.empty()) co_return contents;
  std::vector<StoreResult<StoredFragment>> stored =
      co_await source.store->get_batch(source.partition, std::move(addresses), QueryMatch::MatchFull);
  if (stored.size() != taken.size()) co_return contents;
  auto decode = [&] {
    for (size_t k = 0; k < taken.size(); ++k) {
      if (stored[k]) contents[taken[k]] = decoded_leaf(source.options, chunks[taken[k]], *stored[k]);
    }
    return true;
  };
  const std::optional<bool> decoded = co_await run_compute(std::move(decode));
  // A job that ended abnormally may have decoded some leaves: none of them is taken.
  if (!decoded) co_return std::vector<std::optional<SharedBytes>>(chunks.size());
  co_return contents;
}

}  // namespace vesk::storage
