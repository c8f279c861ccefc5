/*
 * Gathers offered contents into batches and fetches them one batch at a time in a single task.
 * `offer` only tries to queue, `run_prefetch` drains the queue, and the closing of the channel,
 * once the last sender is gone, ends the task.
 */
#include "revision/clone/clone_prefetch.h"

#include <optional>
#include <utility>

#include "revision/content/immutable_cache.h"

namespace vesk::revision {
namespace {

asio::awaitable<void> fetch_batch(const ClonePrefetchFetch& fetch, RepositoryRef repository,
                                  std::vector<base::AddressWithId> batch) {
  auto fetching = fetch(std::move(repository), std::move(batch));
  co_await std::move(fetching);
}

asio::awaitable<void> run_prefetch(base::Receiver<ClonePrefetchItem> items, ClonePrefetchFetch fetch) {
  for (;;) {
    // Waits for the first content only; the rest of the batch is what is already queued, so a lone
    // content is fetched without waiting for company.
    std::optional<ClonePrefetchItem> first = co_await items.receive();
    if (!first) co_return;
    RepositoryRef repository = std::move(first->repository);
    std::vector<base::AddressWithId> batch{first->address};
    while (batch.size() < kClonePrefetchBatch) {
      std::optional<ClonePrefetchItem> more = items.try_receive();
      if (!more) break;
      // Queued contents A1, A2, B1 of repositories A and B give a fetch of A1 and A2, after which
      // B1 goes into the emptied batch, so a batch never mixes repositories.
      if (more->repository != repository) {
        RepositoryRef fetched_from = std::exchange(repository, std::move(more->repository));
        std::vector<base::AddressWithId> full = std::exchange(batch, {});
        co_await fetch_batch(fetch, std::move(fetched_from), std::move(full));
      }
      batch.push_back(more->address);
    }
    co_await fetch_batch(fetch, std::move(repository), std::move(batch));
  }
}

}  // namespace

bool ClonePrefetchOffers::offer(RepositoryRef repository, base::AddressWithId address) {
  return sender_.try_send(ClonePrefetchItem{std::move(repository), address});
}

ClonePrefetch start_clone_prefetch(size_t capacity, ClonePrefetchFetch fetch) {
  auto [sender, receiver] = base::bounded_channel<ClonePrefetchItem>(capacity);
  base::JoinHandle<void> task = base::spawn(run_prefetch(std::move(receiver), std::move(fetch)));
  return ClonePrefetch{ClonePrefetchOffers(std::move(sender)), std::move(task)};
}

ClonePrefetchFetch clone_content_fetch() {
  return [](RepositoryRef repository, std::vector<base::AddressWithId> addresses) -> asio::awaitable<void> {
    auto cached = co_await cache_immutable_from_remote(std::move(repository), std::move(addresses), true);
    (void)cached;
  };
}

}  // namespace vesk::revision
