// Records of a fixed size kept whole in the content store (state headers, trees, node blocks,
// file-metadata blocks, head-history records): a record is stored as exactly its bytes and read
// straight back into its final memory. One generic implementation serves every record type; each
// call is independent and may run in parallel with others.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "base/allocator/allocator.h"
#include "revision/content/immutable_read.h"
#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"

namespace vesk::revision {

template <class Record>
concept FixedRecord = std::is_trivially_copyable_v<Record> && std::is_default_constructible_v<Record>;

// Frees a record allocated with the alignment `Alignment` through the library allocator.
template <class Record, size_t Alignment>
struct AlignedRecordFree {
  void operator()(Record* record) const { base::tracked_dealloc(record, sizeof(Record), Alignment); }
};

template <class Record, size_t Alignment = alignof(Record)>
using RecordBlock = std::unique_ptr<Record, AlignedRecordFree<Record, Alignment>>;

// Reads the object stored under `address` into `destination` (exactly its size); an object of
// another size is refused ("fragment size_content {} exceeds caller-supplied max {}" when larger).
storage::Task<ImmutableResult<void>> load_record_bytes(storage::StoreOptions options, RepositoryRef repository,
                                                       base::AddressWithId address, std::span<uint8_t> destination);

// The record stored under `address`; the all-zero address gives the all-zero record without a read.
template <FixedRecord Record>
storage::Task<ImmutableResult<Record>> load_immutable_record(storage::StoreOptions options, RepositoryRef repository,
                                                             base::AddressWithId address) {
  Record record{};
  std::memset(static_cast<void*>(&record), 0, sizeof(Record));
  if (address.address == base::Address{}) co_return record;
  std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(&record), sizeof(Record));
  auto loaded = co_await load_record_bytes(options, std::move(repository), address, bytes);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return record;
}

// The record in a new zero-filled allocation of its own; `keep_fetched` keeps a copy fetched from
// the remote in the local store. The all-zero address gives the zero-filled record.
template <FixedRecord Record, size_t Alignment = alignof(Record)>
storage::Task<ImmutableResult<RecordBlock<Record, Alignment>>> load_immutable_block(base::AddressWithId address,
                                                                                   RepositoryRef repository,
                                                                                   bool keep_fetched) {
  void* memory = base::tracked_alloc_zeroed(sizeof(Record), Alignment);
  if (memory == nullptr) throw std::bad_alloc();
  RecordBlock<Record, Alignment> block(static_cast<Record*>(memory));
  storage::StoreOptions options = make_store_options(*repository);
  options.local_cache = keep_fetched;
  std::span<uint8_t> bytes(static_cast<uint8_t*>(memory), sizeof(Record));
  auto loaded = co_await load_record_bytes(options, std::move(repository), address, bytes);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return std::move(block);
}

// Stores the record's bytes as they are; the store copies what it keeps beyond the call.
template <FixedRecord Record>
storage::Task<ImmutableResult<StoredObject>> store_immutable_record(storage::FragmentWriteOptions options,
                                                                    const Record& record, RepositoryRef repository,
                                                                    base::Id16 id) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(&record), sizeof(Record));
  co_return co_await write_immutable_content(options, std::move(repository),
                                             storage::SharedBytes::with_owner(nullptr, bytes), id);
}

}  // namespace vesk::revision
