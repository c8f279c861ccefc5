#include "storage/write/hash_file.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "storage/concurrency/permits.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "base/log/log.h"
#include "storage/read/read_fragment_healing.h"
#include "storage/write/file_engine_run.h"
#include "storage/write/load_file.h"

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

// True when every chunk of the previous list still has its address in `content`. The entries must
// start at offset 0 and follow each other without gaps up to the end of the file, and every nested
// list must cover exactly the range its parent entry gives it.
Task<bool> previous_list_matches(const StoreHandle& store, const PartitionId& partition, const AddressWithId& previous,
                                 const RemoteSource& remote, const ListToCompare& list, const SharedBytes& content) {
  std::vector<FragmentReference> entries;
  for (size_t i = 0; i < fragment_list_length(list.entries); ++i) entries.push_back(fragment_list_entry(list.entries, i));
  if (entries.empty() || entries.front().offset_content != 0) co_return false;
  const uint64_t size = content.size();
  size_t i = 0;
  while (i < entries.size()) {
    uint64_t start = entries[i].offset_content;
    uint64_t end = i + 1 < entries.size() ? entries[i + 1].offset_content : size;
    if (end <= start || end > size) co_return false;
    if (end - start > FRAGMENT_SIZE_THRESHOLD) {
      auto nested = co_await read_list(store, partition, AddressWithId{entries[i].address, previous.id}, remote);
      if (!nested) {
        VESK_LOG_WARN("vesk_storage::write", "Subfragment was not expected fragment list");
        co_return false;
      }
      size_t count = fragment_list_length(nested->entries);
      if (count == 0 || nested->size_content != end - start ||
          fragment_list_entry(nested->entries, 0).offset_content != start) {
        co_return false;
      }
      std::vector<FragmentReference> expanded;
      for (size_t j = 0; j < count; ++j) expanded.push_back(fragment_list_entry(nested->entries, j));
      entries.erase(entries.begin() + static_cast<long>(i));
      entries.insert(entries.begin() + static_cast<long>(i), expanded.begin(), expanded.end());
      continue;
    }
    if (content_address(content.span().subspan(start, end - start)) != entries[i].address) co_return false;
    ++i;
  }
  co_return true;
}

Task<StorageResult<SharedBytes>> load_with_retry(const std::string& path) {
  RetryBackoff backoff = file_retry_backoff();
  for (;;) {
    auto content = co_await spawn_blocking_path_task(path);
    if (content) co_return std::move(*content);
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) {
      co_return std::unexpected(storage_internal_with_context(content.error().message(), fmt::format("open file: {}", path)));
    }
  }
}

Task<std::optional<uint64_t>> file_size(const std::string& path) {
  auto query = [path]() -> std::optional<uint64_t> {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
  };
  auto size = co_await run_blocking(std::move(query));
  co_return size ? *size : std::nullopt;
}

}  // namespace

Task<StorageResult<Address>> hash_file(StoreHandle store, PartitionId partition, std::string path,
                                       PreviousVersion previous, RemoteSource remote) {
  FilePermit permit = co_await acquire_file_permit();
  std::optional<uint64_t> size = co_await file_size(path);
  if (!size) co_return std::unexpected(new_storage_internal_error(fmt::format("failed to query file metadata: {}", path)));
  if (*size == 0) co_return Address{};
  if (*size <= FRAGMENT_SIZE_THRESHOLD) {
    auto content = co_await spawn_blocking_path_task(path);
    if (!content) co_return std::unexpected(storage_internal_with_context(content.error().message(), fmt::format("read file: {}", path)));
    co_return content_address(*content);
  }

  std::optional<ListToCompare> previous_list;
  bool usable =
      previous.address && !is_zero_address(previous.address->address) && (!previous.size || *previous.size == *size);
  if (usable) {
    previous_list = co_await read_list(store, partition, *previous.address, remote);
    if (previous_list && previous_list->size_content != *size) previous_list.reset();
  }
  base::Id16 id = previous.address ? previous.address->id : base::Id16{};
  if (!previous_list) {
    ContentToStore input{store, partition, id, SharedBytes(), nullptr, nullptr, FragmentWriteOptions{}, true, {}};
    auto hashed = co_await run_fragment_engine_on_file(path, std::move(input), nullptr);
    if (!hashed) co_return std::unexpected(std::move(hashed.error()));
    co_return hashed->address.address;
  }
  auto content = co_await load_with_retry(path);
  if (!content) co_return std::unexpected(std::move(content.error()));
  auto unchanged = co_await previous_list_matches(store, partition, *previous.address, remote, *previous_list, *content);
  if (unchanged) co_return previous.address->address;
  ContentToStore input{store, partition, id, std::move(*content), nullptr, nullptr, FragmentWriteOptions{}, true, {}};
  auto hashed = co_await run_fragment_engine(std::move(input));
  if (!hashed) co_return std::unexpected(std::move(hashed.error()));
  co_return hashed->address.address;
}

}  // namespace vesk::storage
