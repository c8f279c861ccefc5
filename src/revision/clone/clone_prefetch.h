// The prefetch of a clone's fill: the content of the files the walk selects, fetched into the local
// store ahead of the file writer, in batches of one repository each. The walk offers contents
// without ever waiting: the queue holds at most the capacity it was made with, and what finds it
// full is left to the file that needs it, which fetches its content itself. Offers are safe from
// any task; one task fetches.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "base/runtime/spawn.h"
#include "base/types/typed_bytes.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Content a file of the walk needs, and the repository whose server holds it.
struct ClonePrefetchItem {
  RepositoryRef repository;
  base::AddressWithId address;
};

// The walk's side of the queue. Copies share it; it closes once the last copy is gone.
class ClonePrefetchOffers {
 public:
  explicit ClonePrefetchOffers(base::Sender<ClonePrefetchItem> sender) : sender_(std::move(sender)) {}

  // Queues the content unless the queue is full or the prefetch has ended; never waits.
  bool offer(RepositoryRef repository, base::AddressWithId address);

 private:
  base::Sender<ClonePrefetchItem> sender_;
};

// Fetches one batch of contents of `repository` into its local store. Best effort: it reports
// nothing, and the file that misses a content fetches it itself.
using ClonePrefetchFetch = std::function<asio::awaitable<void>(RepositoryRef, std::vector<base::AddressWithId>)>;

// The most contents one batch asks for.
inline constexpr size_t kClonePrefetchBatch = 1'000;

struct ClonePrefetch {
  ClonePrefetchOffers offers;
  // Ends once every copy of the offers is gone and what they queued is fetched.
  base::JoinHandle<void> task;
};

// Starts the prefetch with room for `capacity` queued contents. A batch is what has queued up
// while the one before was fetched, cut at `kClonePrefetchBatch` and wherever the repository changes.
ClonePrefetch start_clone_prefetch(size_t capacity, ClonePrefetchFetch fetch);

// The fetch of a clone: from the repository's server into its local store, with the parts of the
// fragment lists it meets.
ClonePrefetchFetch clone_content_fetch();

}  // namespace vesk::revision
