#include "storage/write/store_files_together.h"

#include <algorithm>

#include "storage/compress/codec.h"
#include "storage/concurrency/permits.h"
#include "storage/fragment/content_address.h"
#include "storage/local/immutable_store.h"
#include "storage/write/load_file.h"

namespace vesk::storage {
namespace {

// One file on its way through the batch.
struct TogetherFile {
  std::optional<SharedBytes> content;
  struct stat after_read {};
  AddressWithId address;
  Fragment plain;
  // Set by the lookup: the file is new to the store, and then its stored form.
  bool to_put = false;
  Fragment coded;
  SharedBytes payload;
  std::optional<FileStoredTogether> stored;
};

LocalImmutableStore* local_store_of(const StoreHandle& store) {
  return dynamic_cast<LocalImmutableStore*>(store.get());
}

// Reads, addresses and looks up each file; a file the store holds whole is answered here.
void read_and_look_up(LocalImmutableStore& local, const PartitionId& partition, const FragmentWriteOptions& options,
                      const std::vector<FileToStoreTogether>& files, std::vector<TogetherFile>& batch) {
  for (size_t i = 0; i < files.size(); ++i) {
    TogetherFile& file = batch[i];
    WholeFileRead read = read_whole_with_metadata_now(files[i].path, kTogetherFileLimit);
    if (!read.whole || !read.after_read) continue;
    file.after_read = *read.after_read;
    file.address = AddressWithId{content_address(read.whole->span()), files[i].id};
    file.plain = Fragment{options.header_flags(), static_cast<uint32_t>(read.whole->size()), read.whole->size()};
    auto answer = local.query_now(partition, file.address, QueryMatch::MatchFull);
    const QueryMatch match = answer ? answer->match : QueryMatch::MatchNone;
    if (match == QueryMatch::MatchFull &&
        (answer->header.has(FRAGMENT_FLAG_LOCAL_PAYLOAD) || options.header_bit16 == 0)) {
      file.stored = FileStoredTogether{file.address, answer->header, file.after_read};
      continue;
    }
    // An entry in any other state is the single-file path's to settle.
    if (match != QueryMatch::MatchNone) continue;
    file.content = std::move(read.whole);
    file.to_put = true;
  }
}

// The stored form of each new file: compressed when that is worth it, as the put path stores it.
void compress_new(std::vector<TogetherFile>& batch) {
  for (TogetherFile& file : batch) {
    if (!file.to_put) continue;
    const SharedBytes& content = *file.content;
    ByteBuffer output(static_cast<size_t>(compress_bound(file.plain.size_payload, CompressionMode::Zstd)));
    auto coded = compress(file.plain, content.span(), CompressionMode::Zstd, std::move(output));
    if (coded) {
      file.coded = coded->header;
      file.payload = std::move(coded->payload);
    } else {
      file.coded = file.plain;
      file.payload = content;
    }
    file.coded.flags &= FRAGMENT_LOCAL_ONLY_MASK;
  }
}

// A tracked write answers with the header it was given, an untracked one with the header it stored.
void put_new(LocalImmutableStore& local, const PartitionId& partition, std::vector<TogetherFile>& batch,
             bool tracked) {
  for (TogetherFile& file : batch) {
    if (!file.to_put) continue;
    auto put = local.put_now(partition, file.address, file.coded, file.payload.span(), false);
    // A failed put is left to the single-file path, which retries an overloaded store.
    if (put) file.stored = FileStoredTogether{file.address, tracked ? file.plain : file.coded, file.after_read};
    file.payload = SharedBytes();
    file.content.reset();
  }
}

}  // namespace

bool stores_files_together(const StoreHandle& store) { return local_store_of(store) != nullptr; }

Task<std::vector<std::optional<FileStoredTogether>>> store_files_together(StoreHandle store, PartitionId partition,
                                                                          FragmentWriteOptions options,
                                                                          TrackerHandle tracker,
                                                                          std::vector<FileToStoreTogether> files) {
  std::vector<std::optional<FileStoredTogether>> answers(files.size());
  LocalImmutableStore* local = local_store_of(store);
  if (local == nullptr || files.empty()) co_return answers;
  std::vector<TogetherFile> batch(files.size());
  {
    // The batch holds at most one file open at a time, and at most its files' bytes in memory.
    FilePermit file_permit = co_await acquire_file_permit();
    std::optional<MemoryPermit> memory = co_await acquire_memory_permit(files.size() * kTogetherFileLimit);
    auto looked_up = co_await run_blocking([&] {
      read_and_look_up(*local, partition, options, files, batch);
      return true;
    });
    if (!looked_up) co_return answers;
    const bool any_new = std::any_of(batch.begin(), batch.end(), [](const TogetherFile& file) { return file.to_put; });
    if (any_new) {
      {  // the compression permit is held for the compression only
        std::optional<CompressPermit> compressing = co_await acquire_compress_permit();
        auto compressed = co_await run_compute([&] {
          compress_new(batch);
          return true;
        });
        if (!compressed) co_return answers;
      }
      auto put = co_await run_blocking([&] {
        put_new(*local, partition, batch, tracker != nullptr);
        return true;
      });
      if (!put) co_return answers;
    }
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].stored) continue;
    if (tracker) fragment_stored(*tracker, batch[i].stored->header, !batch[i].to_put);
    answers[i] = std::move(batch[i].stored);
  }
  co_return answers;
}

}  // namespace vesk::storage
