/*
 * Takes runs of leaves from a channel and puts each at its offset in a mapped or plain output
 * file. For a map, a run is bounds-checked, then copied in place or handed to a spawned task, and
 * the writer joins those tasks before it returns. For a file, a run is written whole on the
 * blocking pool before the next is received. The first failure ends the map loop; the file loop
 * ends once a failed write may not be retried.
 */
#include "storage/defragment/piece_writer.h"

#include <fmt/format.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "storage/concurrency/retry_backoff.h"

namespace vesk::storage {
namespace {

using CopyTask = base::JoinHandle<void>;

// Copies the contents one after another to `destination`.
void copy_run(uint8_t* destination, const std::vector<SharedBytes>& contents) {
  for (const SharedBytes& content : contents) {
    // Passing memcpy a null pointer is undefined even for zero bytes, so an empty content never
    // reaches it.
    if (content.size() == 0) continue;
    std::memcpy(destination, content.data(), content.size());
    destination += content.size();
  }
}

// Holds the map's owner, so that the map outlives the copy even when the writer has been aborted.
Task<void> copy_on_blocking_pool(std::shared_ptr<const void> map_owner, uint8_t* destination,
                                 std::vector<SharedBytes> contents) {
  // contents lives in this coroutine's frame, so the reference holds while the co_await below is
  // pending.
  auto copy = [destination, &contents] { copy_run(destination, contents); };
  co_await base::run_blocking(std::move(copy));
}

// Without wait, only finished copies are joined and the rest are kept for the next call; a later
// failure never replaces the first.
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

uint64_t run_length(const LeafRun& run) {
  uint64_t length = 0;
  for (const SharedBytes& content : run.contents) length += content.size();
  return length;
}

StorageResult<void> check_bounds(const MappedTarget& map, const LeafRun& run, uint64_t length) {
  uint64_t end = 0;
  // Without the overflow check, an offset near the top of the range could wrap to a small end and
  // pass.
  if (__builtin_add_overflow(run.offset, length, &end)) {
    return std::unexpected(new_storage_internal_error("mmap write offset + data length overflows usize"));
  }
  // A run may end exactly at the map's end: with a map of 4096 bytes, offset 4090 takes 6 bytes
  // but not 10.
  if (end > map.length) {
    return std::unexpected(new_storage_internal_error(
        fmt::format("mmap write out of bounds: offset {} + {} > {}", run.offset, length, map.length)));
  }
  return {};
}

Task<StorageResult<void>> write_into_map(MappedTarget map, base::Receiver<LeafRun> pieces) {
  std::vector<CopyTask> running;
  std::optional<TracedStorageError> failure;
  while (!failure) {
    auto run = co_await pieces.receive();
    if (!run) break;
    const uint64_t length = run_length(*run);
    if (auto inside = check_bounds(map, *run, length); !inside) {
      failure = std::move(inside.error());
      break;
    }
    uint8_t* destination = map.start + run->offset;
    if (length < kBlockingCopyBytes) {
      copy_run(destination, run->contents);
    } else {
      running.push_back(base::spawn(copy_on_blocking_pool(map.owner, destination, std::move(run->contents))));
    }
    co_await join_copies(running, failure, false);
  }
  // Runs after a failure too, so no spawned copy is still writing when the result is returned, and
  // a copy that fails late is still reported.
  co_await join_copies(running, failure, true);
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

// The pieces of `contents` that hold bytes, as the system's write takes them.
std::vector<iovec> pieces_of(const std::vector<SharedBytes>& contents) {
  std::vector<iovec> pieces;
  pieces.reserve(contents.size());
  for (const SharedBytes& content : contents) {
    // An empty piece left at the end would make the next write return 0, which write_all_at
    // reports as EIO. The const_cast only suits iovec; pwritev just reads the bytes.
    if (content.size() != 0) pieces.push_back(iovec{const_cast<uint8_t*>(content.data()), content.size()});
  }
  return pieces;
}

// Moves past the first `written` bytes of `pieces`, starting at piece `first`; the next piece to write.
size_t advance(std::vector<iovec>& pieces, size_t first, size_t written) {
  // With pieces of 100 and 50 bytes and 120 written, the first is used up and the second moves on
  // by 20, leaving 30, and its index is returned.
  while (written > 0 && first < pieces.size()) {
    const size_t taken = std::min(written, pieces[first].iov_len);
    pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + taken;
    pieces[first].iov_len -= taken;
    written -= taken;
    if (pieces[first].iov_len == 0) ++first;
  }
  return first;
}

// 0 or the errno of the failed write; a write that takes no byte counts as a failure. The run's
// contents go out together, as few writes as the system takes.
int write_all_at(int fd, const std::vector<SharedBytes>& contents, uint64_t offset) {
  std::vector<iovec> pieces = pieces_of(contents);
  for (size_t first = 0; first < pieces.size();) {
    // pwritev refuses more than IOV_MAX pieces in one call; the loop sends the rest.
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    ssize_t n = ::pwritev(fd, pieces.data() + first, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    offset += static_cast<uint64_t>(n);
    first = advance(pieces, first, static_cast<size_t>(n));
  }
  return 0;
}

Task<StorageResult<void>> write_into_file(std::shared_ptr<SharedOutputFile> file, base::Receiver<LeafRun> pieces) {
  RetryBackoff backoff = file_retry_backoff();
  while (auto run = co_await pieces.receive()) {
    for (;;) {
      int err = 0;
      {
        // The lock is dropped at the end of this block, so the backoff wait does not hold up other
        // users of the file. A retry writes the whole run again from its start, over the same
        // bytes.
        auto guard = co_await file->mutex().lock();
        auto write = [&] { return write_all_at(file->fd(), run->contents, run->offset); };
        err = co_await base::run_blocking(std::move(write));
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

Task<StorageResult<void>> write_defragmented_pieces(DefragmentSink sink, base::Receiver<LeafRun> pieces) {
  if (auto* map = std::get_if<MappedTarget>(&sink)) co_return co_await write_into_map(*map, std::move(pieces));
  if (auto* file = std::get_if<std::shared_ptr<SharedOutputFile>>(&sink)) {
    co_return co_await write_into_file(*file, std::move(pieces));
  }
  co_return std::unexpected(new_storage_internal_error("a stream sink has no writer"));
}

}  // namespace vesk::storage
