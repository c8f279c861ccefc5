#include "storage/defragment/leaf_loading.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "storage/defragment/local_run_read.h"
#include "storage/defragment/task_batch.h"
#include "storage/concurrency/permits.h"

namespace vesk::storage {
namespace {

// A leaf read ahead for the stream, with the memory permits that account for its bytes until the
// stream has handed it on.
struct LoadedLeaf {
  SharedBytes content;
  MemoryPermit permit;
};

using LoadTask = base::JoinHandle<StorageResult<LoadedLeaf>>;

// The content of one leaf, checked to be a leaf of the announced size.
Task<StorageResult<SharedBytes>> read_leaf(const DefragmentSource& source, const LeafChunk& chunk) {
  auto read = co_await read_fragment_healing(source.options, source.store, source.partition, chunk.address,
                                             source.remote);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (read->header.is_list()) {
    co_return std::unexpected(
        new_storage_internal_error("expected leaf fragment but peer returned an intermediate fragment list"));
  }
  if (read->payload.size() != chunk.size) {
    co_return std::unexpected(new_storage_internal_error(fmt::format(
        "leaf fragment content size {} does not match expected {}", read->payload.size(), chunk.size)));
  }
  co_return std::move(read->payload);
}

// The run that starts with `first`: the consecutive leaves the channel holds already, up to the run's
// bounds. A leaf taken that does not fit goes to `next`, to start the next run.
std::vector<LeafChunk> gather_run(const LeafChunk& first, base::Receiver<LeafChunk>& input,
                                  std::optional<LeafChunk>& next) {
  std::vector<LeafChunk> run{first};
  uint64_t bytes = first.size;
  while (run.size() < kLeafRunLeaves) {
    std::optional<LeafChunk> chunk = input.try_receive();
    if (!chunk) break;
    const LeafChunk& last = run.back();
    if (bytes + chunk->size > kLeafRunBytes || last.offset + last.size != chunk->offset) {
      next = std::move(chunk);
      break;
    }
    bytes += chunk->size;
    run.push_back(*chunk);
  }
  return run;
}

uint64_t run_bytes(const std::vector<LeafChunk>& run) {
  uint64_t bytes = 0;
  for (const LeafChunk& chunk : run) bytes += chunk.size;
  return bytes;
}

// A leaf read by a task of its own, which holds its own copies of what it reads from.
Task<StorageResult<SharedBytes>> read_leaf_alone(DefragmentSource source, LeafChunk chunk) {
  co_return co_await read_leaf(source, chunk);
}

// The leaves of `run` that the local store did not give, each read on its own (with healing) by a task
// of its own, all at once.
Task<StorageResult<void>> read_missing_leaves(const DefragmentSource& source, const std::vector<LeafChunk>& run,
                                              std::vector<std::optional<SharedBytes>>& contents) {
  using LeafRead = base::JoinHandle<StorageResult<SharedBytes>>;
  std::vector<std::pair<size_t, LeafRead>> reads;
  for (size_t i = 0; i < run.size(); ++i) {
    if (!contents[i]) reads.emplace_back(i, base::spawn(read_leaf_alone(source, run[i])));
  }
  std::optional<TracedStorageError> failure;
  for (auto& [index, read] : reads) {
    auto joined = co_await read.join();
    if (failure) continue;
    if (!joined) {
      failure = join_failure(joined.error(), "leaf read join");
    } else if (!*joined) {
      failure = std::move(joined->error());
    } else {
      contents[index] = std::move(**joined);
    }
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

// The run keeps its permits until the writer's channel has taken it: a read that waits for room still
// holds its bytes, so a writer slower than the reads would otherwise let them pile up without bound,
// as many as the file has leaves.
Task<StorageResult<void>> fetch_run(DefragmentSource source, std::vector<LeafChunk> run, MemoryPermit permit,
                                    base::Sender<LeafRun> pieces) {
  std::vector<std::optional<SharedBytes>> contents = co_await read_local_run(source, run);
  VESK_CO_TRY_VOID(co_await read_missing_leaves(source, run, contents));
  LeafRun piece{run.front().offset, {}};
  piece.contents.reserve(contents.size());
  for (auto& content : contents) piece.contents.push_back(std::move(*content));
  auto sent = co_await pieces.send(std::move(piece));
  { MemoryPermit released = std::move(permit); }
  if (!sent) co_return std::unexpected(new_storage_internal_error("stream send failed"));
  co_return StorageResult<void>{};
}

// The leaf keeps its permits until the stream has handed it on, so that a slow reader of the
// stream holds no more bytes read ahead than the permits allow.
Task<StorageResult<LoadedLeaf>> load_leaf(DefragmentSource source, LeafChunk chunk, MemoryPermit permit) {
  VESK_CO_TRY(content, co_await read_leaf(source, chunk));
  co_return LoadedLeaf{std::move(content), std::move(permit)};
}

Task<StorageResult<void>> queue_leaf_loads(DefragmentSource source, base::Receiver<LeafChunk> leaves,
                                           base::Sender<LoadTask> queue) {
  while (auto chunk = co_await leaves.receive()) {
    std::optional<MemoryPermit> permit = co_await acquire_memory_permit(chunk->size);
    if (!permit) co_return std::unexpected(storage_internal_with_context("memory semaphore closed", "permit"));
    LoadTask load = base::spawn(load_leaf(source, *chunk, std::move(*permit)));
    auto sent = co_await queue.send(std::move(load));
    if (!sent) co_return StorageResult<void>{};
  }
  co_return StorageResult<void>{};
}

}  // namespace

Task<StorageResult<void>> fetch_leaves(DefragmentSource source, base::Receiver<LeafChunk> leaves,
                                       base::Sender<LeafRun> pieces) {
  // Runs end in the order their reads and sends finish, not in the order they started: the window
  // frees a place as soon as any run has ended, so that it holds only runs still being read or
  // waiting for the writer. Dropping the set (a failed permit, a stopped call) aborts the runs left.
  using Runs = base::JoinSet<StorageResult<void>>;
  Runs running;
  std::optional<TracedStorageError> failure;
  {
    base::Receiver<LeafChunk> input = std::move(leaves);
    std::optional<LeafChunk> next;
    while (!failure) {
      std::optional<LeafChunk> first = std::exchange(next, std::nullopt);
      if (!first) {
        std::optional<LeafChunk> received = co_await input.receive();
        first = std::move(received);
      }
      if (!first) break;
      std::vector<LeafChunk> run = gather_run(*first, input, next);
      while (auto ended = running.try_join_next()) record_first_failure(failure, std::move(*ended));
      while (running.size() >= kFetchWindow) {
        std::optional<Runs::Outcome> ended = co_await running.join_next();
        record_first_failure(failure, std::move(*ended));
      }
      if (failure) break;
      std::optional<MemoryPermit> permit = co_await acquire_memory_permit(run_bytes(run));
      if (!permit) co_return std::unexpected(storage_internal_with_context("memory semaphore closed", "permit"));
      running.spawn(fetch_run(source, std::move(run), std::move(*permit), pieces));
    }
  }
  std::vector<Runs::Outcome> rest = co_await running.join_all();
  for (Runs::Outcome& ended : rest) record_first_failure(failure, std::move(ended));
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

Task<StorageResult<void>> stream_leaves(DefragmentSource source, base::Receiver<LeafChunk> leaves,
                                        base::Sender<SharedBytes> stream) {
  auto [sender, queue] = base::bounded_channel<LoadTask>(kStreamLoadQueue);
  auto producer = base::spawn(queue_leaf_loads(source, std::move(leaves), std::move(sender)));
  std::optional<TracedStorageError> failure;
  // After a failure no more leaves are read: the producer is stopped, and the loads already queued
  // are cut short and awaited, so that none outlives the stream.
  while (auto load = co_await queue.receive()) {
    if (failure) load->abort();
    auto joined = co_await load->join();
    if (failure) continue;
    if (!joined) {
      failure = join_failure(joined.error(), "load task join");
    } else if (!*joined) {
      failure = std::move(joined->error());
    } else {
      LoadedLeaf leaf = std::move(**joined);
      auto sent = co_await stream.send(std::move(leaf.content));
      if (!sent) failure = new_storage_internal_error("stream send failed");
    }
    if (failure) producer.abort();
  }
  auto produced = co_await producer.join();
  if (!failure && !produced) failure = join_failure(produced.error(), "stream queue join");
  if (!failure && !*produced) failure = std::move(produced->error());
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

}  // namespace vesk::storage
