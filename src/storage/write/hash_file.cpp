#include "storage/write/hash_file.h"

#include <fmt/format.h>

#include "storage/concurrency/permits.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "base/runtime/join_set.h"
#include "base/log/log.h"
#include "storage/read/read_fragment_healing.h"
#include "storage/write/file_engine_run.h"
#include "storage/write/load_file.h"
#include "storage/write/read_then_compute.h"

namespace vesk::storage {
namespace {

StoreOptions list_read_options() {
  StoreOptions options;
  options.decompress = false;
  return options;
}

struct ListToCompare {
  SharedBytes entries;
  uint64_t size_content = 0;
};

// The list fragment stored under `address`, if it is one.
Task<std::optional<ListToCompare>> read_list(const StoreHandle& store, const PartitionId& partition,
                                             const AddressWithId& address, const RemoteSource& remote) {
  auto read = co_await read_fragment_healing(list_read_options(), store, partition, address, remote);
  if (!read || !read->header.is_list()) co_return std::nullopt;
  co_return ListToCompare{std::move(read->payload), read->header.size_content};
}

// One leaf chunk of a previous list: the content range [start, end) and its address.
struct PreviousChunk {
  uint64_t start = 0;
  uint64_t end = 0;
  Address address;
};

// The leaf chunks of the previous list of a file of `size` bytes, nested lists read and expanded in
// place; nothing when the list does not describe the file: the entries must start at offset 0 and
// follow each other without gaps up to the end of the file, and every nested list must cover
// exactly the range its parent entry gives it.
Task<std::optional<std::vector<PreviousChunk>>> previous_chunks(const StoreHandle& store, const PartitionId& partition,
                                                                const AddressWithId& previous,
                                                                const RemoteSource& remote, const ListToCompare& list,
                                                                uint64_t size) {
  struct Pending {
    SharedBytes entries;
    size_t next = 0;
    uint64_t end = 0;
  };
  std::vector<PreviousChunk> chunks;
  std::vector<Pending> stack{{list.entries, 0, size}};
  while (!stack.empty()) {
    Pending& top = stack.back();
    const size_t count = fragment_list_length(top.entries);
    if (top.next == count) {
      stack.pop_back();
      continue;
    }
    const FragmentReference entry = fragment_list_entry(top.entries, top.next);
    const uint64_t start = entry.offset_content;
    const uint64_t end = top.next + 1 < count ? fragment_list_entry(top.entries, top.next + 1).offset_content : top.end;
    ++top.next;
    const uint64_t expected_start = chunks.empty() ? 0 : chunks.back().end;
    if (start != expected_start || end <= start || end > top.end) co_return std::nullopt;
    if (end - start <= FRAGMENT_SIZE_THRESHOLD) {
      chunks.push_back({start, end, entry.address});
      continue;
    }
    auto nested = co_await read_list(store, partition, AddressWithId{entry.address, previous.id}, remote);
    if (!nested) {
      VESK_LOG_WARN("vesk_storage::write", "Subfragment was not expected fragment list");
      co_return std::nullopt;
    }
    if (fragment_list_length(nested->entries) == 0 || nested->size_content != end - start) co_return std::nullopt;
    stack.push_back({std::move(nested->entries), 0, end});
  }
  if (chunks.empty() || chunks.back().end != size) co_return std::nullopt;
  co_return std::move(chunks);
}

// Bytes of chunks one comparison job reads and addresses, and the jobs that run at once.
constexpr uint64_t kCompareBatchBytes = uint64_t{4} << 20;
size_t comparisons_at_once() { return static_cast<size_t>(2 * base::compute_pool().threads() + 2); }

using SharedChunks = std::shared_ptr<const std::vector<PreviousChunk>>;

// True when the chunks [first, last) still have their addresses in the file. Owns its reader and
// shares the chunk list, so that it never reads the frame of a comparison that was aborted.
Task<bool> batch_matches(ContentReader reader, SharedChunks shared_chunks, size_t first, size_t last) {
  const std::vector<PreviousChunk>& chunks = *shared_chunks;
  const uint64_t begin = chunks[first].start;
  ByteBuffer buffer(static_cast<size_t>(chunks[last - 1].end - begin));
  buffer.set_size(buffer.capacity());
  auto compare = [&chunks, &buffer, first, last, begin] {
    for (size_t i = first; i < last; ++i) {
      const auto bytes = std::as_const(buffer).span().subspan(chunks[i].start - begin, chunks[i].end - chunks[i].start);
      if (content_address(bytes) != chunks[i].address) return false;
    }
    return true;
  };
  auto matched = co_await read_then_compute(reader, begin, buffer.span(), std::move(compare));
  co_return matched && *matched;
}

// True when every chunk still has its address in the file: the file is read and compared batch by
// batch, a bounded number at once, and the comparison stops at the first difference or failed read.
Task<bool> previous_chunks_match(const FileLoad& load, SharedChunks shared_chunks) {
  const ContentReader reader = load.reader();
  const std::vector<PreviousChunk>& chunks = *shared_chunks;
  base::JoinSet<bool> batches;
  bool same = true;
  size_t first = 0;
  while (same && (first < chunks.size() || !batches.empty())) {
    while (first < chunks.size() && batches.size() < comparisons_at_once()) {
      size_t last = first + 1;
      while (last < chunks.size() && chunks[last].end - chunks[first].start <= kCompareBatchBytes) ++last;
      batches.spawn(batch_matches(reader, shared_chunks, first, last));
      first = last;
    }
    auto joined = co_await batches.join_next();
    same = joined && joined->has_value() && **joined;
  }
  // Batches still running after a difference are waited for, not left behind.
  for (;;) {
    auto joined = co_await batches.join_next();
    if (!joined) break;
  }
  co_return same;
}

}  // namespace

Task<StorageResult<Address>> hash_file(StoreHandle store, PartitionId partition, std::string path,
                                       PreviousVersion previous, RemoteSource remote) {
  auto hashed = co_await hash_file_keeping_content(std::move(store), std::move(partition), std::move(path),
                                                   std::move(previous), std::move(remote));
  if (!hashed) co_return std::unexpected(std::move(hashed.error()));
  co_return hashed->address;
}

Task<StorageResult<HashedFile>> hash_file_keeping_content(StoreHandle store, PartitionId partition, std::string path,
                                                          PreviousVersion previous, RemoteSource remote) {
  FilePermit permit = co_await acquire_file_permit();
  // One blocking job opens the file, measures it and, when it is one fragment, reads it whole.
  auto opened = co_await FileLoad::open_reading_whole(path, FRAGMENT_SIZE_THRESHOLD);
  if (!opened) {
    co_return std::unexpected(storage_io_failure(opened.error(), fmt::format("failed to query file metadata: {}", path)));
  }
  const std::optional<uint64_t> size = opened->load.size();
  if (*size == 0) co_return HashedFile{};
  if (*size <= FRAGMENT_SIZE_THRESHOLD) {
    if (!opened->whole) {
      co_return std::unexpected(
          storage_io_failure(opened->read_failure, fmt::format("read file: {}", path)));
    }
    const Address address = content_address(*opened->whole);
    co_return HashedFile{address, std::move(opened->whole)};
  }

  std::optional<ListToCompare> previous_list;
  bool usable =
      previous.address && !is_zero_address(previous.address->address) && (!previous.size || *previous.size == *size);
  if (usable) {
    previous_list = co_await read_list(store, partition, *previous.address, remote);
    if (previous_list && previous_list->size_content != *size) previous_list.reset();
  }
  base::Id16 id = previous.address ? previous.address->id : base::Id16{};
  if (previous_list) {
    auto load = co_await FileLoad::open(path);
    std::optional<std::vector<PreviousChunk>> chunks;
    if (load && load->size() == *size) {
      chunks = co_await previous_chunks(store, partition, *previous.address, remote, *previous_list, *size);
    }
    bool unchanged = false;
    if (chunks) {
      auto shared_chunks = std::make_shared<const std::vector<PreviousChunk>>(std::move(*chunks));
      unchanged = co_await previous_chunks_match(*load, std::move(shared_chunks));
    }
    if (unchanged) co_return HashedFile{previous.address->address, std::nullopt};
  }
  // A file that differs from its previous version, or could not be compared with it, is hashed anew.
  ContentToStore input{store, partition, id, SharedBytes(), nullptr, nullptr, FragmentWriteOptions{}, true, {}};
  auto hashed = co_await run_fragment_engine_on_file(path, std::move(input), nullptr);
  if (!hashed) co_return std::unexpected(std::move(hashed.error()));
  co_return HashedFile{hashed->address.address, std::nullopt};
}

}  // namespace vesk::storage
