#include "storage/defragment/piece_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "storage/concurrency/retry_backoff.h"

namespace vesk::storage {
namespace {

using CopyTask = base::JoinHandle<void>;

// Holds the map's owner, so that the map outlives the copy even when the writer has been aborted.
Task<void> copy_on_blocking_pool(std::shared_ptr<const void> map_owner, uint8_t* destination, SharedBytes content) {
  auto copy = [destination, &content] { std::memcpy(destination, content.data(), content.size()); };
  co_await base::run_blocking(std::move(copy));
}


Task<void> join_copies(std::vector<CopyTask>& running, std::optional<TracedStorageError>& failure, bool wait) {
  std::vector<CopyTask> still_running;
  for (auto& task : running) {
    if (!wait && !task.is_finished()) {
      still_running.push_back(std::move(task));
      continue;
    }
    auto joined = co_await task.join();
    if (!joined && !failure) failure = join_failure(joined.error(), "mmap copy task");
  }
  running = std::move(still_running);
}

StorageResult<void> check_bounds(const MappedTarget& map, const LeafContent& piece) {
  uint64_t end = 0;
  if (__builtin_add_overflow(piece.offset, piece.content.size(), &end)) {
    return std::unexpected(new_storage_internal_error("mmap write offset + data length overflows usize"));
  }
  if (end > map.length) {
    return std::unexpected(new_storage_internal_error(fmt::format(
        "mmap write out of bounds: offset {} + {} > {}", piece.offset, piece.content.size(), map.length)));
  }
  return {};
}

Task<StorageResult<void>> write_into_map(MappedTarget map, base::Receiver<LeafContent> pieces) {
  std::vector<CopyTask> running;
  std::optional<TracedStorageError> failure;
  while (!failure) {
    auto piece = co_await pieces.receive();
    if (!piece) break;
    if (auto inside = check_bounds(map, *piece); !inside) {
      failure = std::move(inside.error());
      break;
    }
    uint8_t* destination = map.start + piece->offset;
    if (piece->content.size() < kBlockingCopyBytes) {
      std::memcpy(destination, piece->content.data(), piece->content.size());
    } else {
      running.push_back(base::spawn(copy_on_blocking_pool(map.owner, destination, std::move(piece->content))));
    }
    co_await join_copies(running, failure, false);
  }
  co_await join_copies(running, failure, true);
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

// 0 or the errno of the failed write; a write that takes no byte counts as a failure.
int write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

Task<StorageResult<void>> write_into_file(std::shared_ptr<SharedOutputFile> file,
                                          base::Receiver<LeafContent> pieces) {
  RetryBackoff backoff = file_retry_backoff();
  while (auto piece = co_await pieces.receive()) {
    for (;;) {
      int err = 0;
      {
        auto guard = co_await file->mutex().lock();
        err = co_await base::run_blocking([&] { return write_all_at(file->fd(), piece->content.span(), piece->offset); });
      }
      if (err == 0) break;
      auto may_retry = co_await backoff_wait(backoff);
      if (!may_retry) {
        co_return std::unexpected(storage_io_failure(std::error_code(err, std::generic_category()), "write to file"));
      }
    }
  }
  co_return StorageResult<void>{};
}

}  // namespace

Task<StorageResult<void>> write_defragmented_pieces(DefragmentSink sink, base::Receiver<LeafContent> pieces) {
  if (auto* map = std::get_if<MappedTarget>(&sink)) co_return co_await write_into_map(*map, std::move(pieces));
  if (auto* file = std::get_if<std::shared_ptr<SharedOutputFile>>(&sink)) {
    co_return co_await write_into_file(*file, std::move(pieces));
  }
  co_return std::unexpected(new_storage_internal_error("a stream sink has no writer"));
}

}  // namespace vesk::storage
