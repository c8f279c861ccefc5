/*
 * Counts directories and files by spreading a tree walk over worker tasks that share one queue. A
 * named path or overlapping layer is first resolved to a seed, which counts the node itself and,
 * for a directory or link, gives the item to walk below it. Workers take items, count their
 * children and queue the directories among them until nothing is pending. Seed and walk totals are
 * then added up, logged and sent as one event. A directory is counted where it is found, not when
 * it is walked, so walking an item adds only its children.
 */
#include "revision/status/status_count.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "base/runtime/semaphore.h"
#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/node/child_walk_check.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_ref.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::RepositoryStatusError;
using StatusError = error_set::Traced<RepositoryStatusError>;

constexpr size_t kMaxCountWorkers = 128;

// The file flag wins: a node with both flags is a file for `is_link` too and is never followed.
bool is_file(NodeFlags flags) { return flags & node_flags::File; }
bool is_link(NodeFlags flags) { return !is_file(flags) && (flags & node_flags::Link); }

// The directories still to be walked and what the walk found so far. Items are handed out through
// `ready`: one permit per queued item, and one more per worker once nothing is pending, which is
// each worker's signal to end. A permit is added only after its item was queued, so a worker that
// takes a permit while work is pending always finds an item.
struct CountQueue {
  explicit CountQueue(size_t worker_count) : workers(worker_count) {}

  void push(std::vector<CountItem> fresh) {
    if (fresh.empty()) return;
    const size_t added = fresh.size();
    // Raised before the items are queued, so `pending` is never lower than the number of items
    // queued or being walked.
    pending.fetch_add(added, std::memory_order_acq_rel);
    {
      std::lock_guard guard(lock);
      for (CountItem& item : fresh) items.push_back(std::move(item));
    }
    ready.add_permits(added);
  }

  std::optional<CountItem> pop() {
    std::lock_guard guard(lock);
    if (items.empty()) return std::nullopt;
    // The item queued last is taken first. The order has no effect on the result, since the totals
    // are plain sums.
    CountItem item = std::move(items.back());
    items.pop_back();
    return item;
  }

  void finish_item() {
    // `fetch_sub` returns the value before the subtraction, so 1 means this was the last item.
    // With 4 workers, 4 permits are added at that moment; each worker takes one, finds the queue
    // empty and ends.
    if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) ready.add_permits(workers);
  }

  void record_error(StatusError error) {
    std::lock_guard guard(lock);
    // Only the first error is kept for the caller. The flag makes the workers stop walking, while
    // they go on taking items off the queue.
    if (!first_error) first_error = std::move(error);
    failed.store(true, std::memory_order_release);
  }

  const size_t workers;
  std::mutex lock;
  std::vector<CountItem> items;
  std::optional<StatusError> first_error;
  std::atomic<bool> failed{false};
  std::atomic<size_t> pending{0};
  std::atomic<uint64_t> directories{0};
  std::atomic<uint64_t> files{0};
  base::Semaphore ready{0};
};

// The children of one item: counted, and the directories among them queued as new items.
struct ItemWalk {
  CountTotals totals;
  std::vector<CountItem> found;
};

// Reads the first child from the directory's node and follows the sibling chain until an id is no
// longer a chain node. Any read that fails ends the walk with an error, and the partial counts are
// dropped with it. `item` is held by reference across the awaits, so the caller must keep it alive
// until the walk is done.
asio::awaitable<StatusResult<ItemWalk>> walk_item(const CountItem& item) {
  ItemWalk walk;
  auto directory_read = co_await read_node_in_state(item.state, *item.repository, item.node);
  VESK_CO_TRY(directory, with_status_context(std::move(directory_read), "iterating revision tree children"));
  ChildWalkCheck check = ChildWalkCheck::for_directory(item.node);
  for (NodeId id = directory.child; is_chain_node(id);) {
    auto child_read = co_await read_node_in_state(item.state, *item.repository, id);
    VESK_CO_TRY(child, with_status_context(std::move(child_read), "reading revision tree node"));
    // Checked before the child is counted or its sibling id is used, so a child that does not
    // belong to this directory stops the walk instead of leading it elsewhere.
    VESK_CO_TRY_VOID(with_status_context(check_child_parent(child, id, item.node, check), "iterating revision tree children"));
    auto name_read = co_await node_name_clone(item.state, *item.repository, id);
    VESK_CO_TRY(name, with_status_context(std::move(name_read), "reading revision tree node"));
    RepoPath path = child_path(item.path, name);
    // A filter match leaves the child out of the totals. A directory left out is not queued
    // either, so nothing below it is visited.
    if (!filter_pair_matches(*item.filters, path, !is_file(child.flags), kViewFilterBit)) {
      if (is_file(child.flags)) {
        ++walk.totals.files;
      } else if (is_link(child.flags)) {
        ++walk.totals.directories;
        auto linked_open = co_await open_linked_state(*item.repository, child);
        VESK_CO_TRY(linked, with_status_context(std::move(linked_open), "resolving link target for count"));
        // The walk goes on in the linked repository, at the node the link record names in `child`.
        // The filters and the path stay those of the walk so far, so entries behind a link at a/b
        // are still matched as paths below a/b.
        walk.found.push_back(CountItem{linked.first, linked.second, item.filters, std::move(path), child.child});
      } else {
        ++walk.totals.directories;
        walk.found.push_back(CountItem{item.state, item.repository, item.filters, std::move(path), id});
      }
    }
    id = child.sibling;
  }
  co_return walk;
}

asio::awaitable<void> count_worker(std::shared_ptr<CountQueue> queue) {
  for (;;) {
    auto permit = co_await queue->ready.acquire();
    // The permit is used up rather than given back. A returned permit would let a worker find the
    // queue empty and end while others are still adding work.
    permit.forget();
    std::optional<CountItem> item = queue->pop();
    if (!item) co_return;
    // After a failure, items are still taken and finished but no longer walked, so `pending` runs
    // down to zero and all workers get their signal to end.
    if (!queue->failed.load(std::memory_order_acquire)) {
      auto walked = co_await walk_item(*item);
      if (walked) {
        queue->directories.fetch_add(walked->totals.directories, std::memory_order_relaxed);
        queue->files.fetch_add(walked->totals.files, std::memory_order_relaxed);
        // Children must be queued before the item is finished. If the last pending directory holds
        // two others, the count goes 1, 3, 2; the other way round it would touch 0 and release the
        // workers with two directories unwalked.
        queue->push(std::move(walked->found));
      } else {
        queue->record_error(std::move(walked.error()));
      }
    }
    queue->finish_item();
  }
}

void send_size_event(const CountTotals& totals) {
  VeskRepositoryStatusSizeEventData data{};
  data.directories = totals.directories;
  data.files = totals.files;
  base::send_call_event_data(VESK_EVENT_REPOSITORY_STATUS_SIZE, data);
}

}  // namespace

size_t count_worker_count() {
  const unsigned available = std::thread::hardware_concurrency();
  // The standard library returns 0 when the number of hardware threads is not known.
  if (available == 0) return 1;
  return std::min<size_t>(available, kMaxCountWorkers);
}

asio::awaitable<StatusResult<CountSeed>> resolve_count_path(StateRef state, StateRepositoryRef repository,
                                                            FilterPairRef filters, RepoPath lookup,
                                                            RepoPath reported) {
  CountSeed seed;
  if (lookup.is_root()) {
    // The root needs no lookup. It counts as one directory here, and the walk adds what lies below
    // it.
    seed.totals.directories = 1;
    seed.item = CountItem{std::move(state), std::move(repository), std::move(filters), std::move(reported), kRootNode};
    co_return seed;
  }
  auto found = co_await find_node_link(state, *repository, lookup.text());
  // Finding no node is not an error: the empty seed adds nothing and has no directory to walk.
  if (!found || !is_chain_node(found->node)) co_return seed;
  NodeRef ref{static_cast<int32_t>(found->node), found->repository_id, found->state_address};
  // The lookup may have passed through links, so the node can lie in another repository and state
  // than the ones given. All later reads use the resolved pair.
  auto resolved_ref = co_await resolve_node_ref(ref, repository, state);
  VESK_CO_TRY(resolved, with_status_context(std::move(resolved_ref), "resolving count path"));
  auto [node_repository, node_state] = std::move(resolved);
  auto record_read = co_await read_node_in_state(node_state, *node_repository, found->node);
  VESK_CO_TRY(record, with_status_context(std::move(record_read), "reading count path node"));
  if (is_file(record.flags)) {
    seed.totals.files = 1;
  } else if (is_link(record.flags)) {
    seed.totals.directories = 1;
    auto linked_open = co_await open_linked_state(*node_repository, record);
    VESK_CO_TRY(linked, with_status_context(std::move(linked_open), "resolving count path link target"));
    // The link itself is the one directory counted above; the walk starts at its target node and
    // does not count that again.
    seed.item = CountItem{linked.first, linked.second, std::move(filters), std::move(reported), record.child};
  } else {
    seed.totals.directories = 1;
    seed.item = CountItem{std::move(node_state), std::move(node_repository), std::move(filters), std::move(reported),
                          found->node};
  }
  co_return seed;
}

asio::awaitable<StatusResult<CountTotals>> count_items(std::vector<CountItem> items, size_t workers) {
  CountTotals totals;
  // Needed before any worker starts: with no items no permit would ever be added, and the workers
  // would wait forever.
  if (items.empty()) co_return totals;
  // Zero workers would leave the queue untouched and return zero totals as if the walk had
  // succeeded.
  workers = std::max<size_t>(workers, 1);
  auto queue = std::make_shared<CountQueue>(workers);
  queue->push(std::move(items));

  base::JoinSet<void> tasks;
  for (size_t i = 0; i < workers; ++i) tasks.spawn(count_worker(queue));
  std::optional<StatusError> worker_failure;
  // All tasks are joined before the results are read, so the counters are complete and
  // `first_error` can be read without the lock. A task that failed as such is reported ahead of an
  // error found by a walk.
  while (auto outcome = co_await tasks.join_next()) {
    if (!*outcome && !worker_failure) {
      worker_failure = error_set::internal_from_text<RepositoryStatusError>("Count worker task failed");
    }
  }
  if (worker_failure) co_return std::unexpected(std::move(*worker_failure));
  if (queue->first_error) co_return std::unexpected(std::move(*queue->first_error));
  totals.directories = queue->directories.load();
  totals.files = queue->files.load();
  co_return totals;
}

asio::awaitable<StatusResult<void>> count_status_tree(const RepositoryRef& context, StateRef staged,
                                                      const std::vector<StatusPath>& paths,
                                                      const std::vector<LayerStatus>& layers) {
  CountTotals totals;
  std::vector<CountItem> items;
  // Adds what the seed counted by itself and keeps its directory for the walk. A path to a
  // directory with two files and one empty subdirectory gives 1 directory here and 1 directory and
  // 2 files from the walk: 2 directories and 2 files in all.
  auto add_seed = [&](CountSeed seed) {
    totals.directories += seed.totals.directories;
    totals.files += seed.totals.files;
    if (seed.item) items.push_back(std::move(*seed.item));
  };
  const StateRepositoryRef repository = repository_states(context);
  for (const StatusPath& path : paths) {
    if (!path) {
      // Without a path the whole tree is walked, and the root itself is not counted.
      items.push_back(CountItem{staged, repository, context->ignore_filter(), empty_repo_path(), kRootNode});
    } else {
      auto seeded = co_await resolve_count_path(staged, repository, context->ignore_filter(), *path, *path);
      VESK_CO_TRY(seed, std::move(seeded));
      add_seed(std::move(seed));
    }
    for (const LayerStatus& layer : layers) {
      // Gives nothing when the layer and the path do not overlap. Otherwise `source` is the path
      // looked up in the layer's own repository and `target` the path it is reported under, which
      // the filters are matched against.
      auto layer_path = layer_paths_for(path, layer.layer);
      if (!layer_path) continue;
      auto seeded = co_await resolve_count_path(layer.staged, repository_states(layer.context),
                                                layer.context->ignore_filter(), layer_path->source,
                                                layer_path->target);
      VESK_CO_TRY(seed, std::move(seeded));
      add_seed(std::move(seed));
    }
  }
  auto walked = co_await count_items(std::move(items), count_worker_count());
  VESK_CO_TRY(below, std::move(walked));
  totals.directories += below.directories;
  totals.files += below.files;
  VESK_LOG_DEBUG(kStatusTarget, "Repository size: {} directories, {} files", totals.directories, totals.files);
  send_size_event(totals);
  co_return StatusResult<void>{};
}

}  // namespace vesk::revision
