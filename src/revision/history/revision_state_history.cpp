/*
 * Lists a revision and its ancestors, and keeps copies of what the server sends for later reads. A
 * walk over local state headers comes first, following parent links until the first revision, a
 * full batch or an unreadable header. Only the unreadable header leads to the server, which is
 * asked once, starting from the very revision the walk could not read. The items it sends are
 * stored locally and then appended to the local part. Storing and caching are best effort: their
 * failures do not change the returned list.
 */
#include "revision/history/revision_state_history.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "revision/content/immutable_cache.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_header.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kRevisionStateHistoryTarget = "vesk_revision::find";
// Byte position of the parent's 32-byte signature inside a state header, so the link occupies
// bytes 32 to 63.
constexpr size_t kParentOffset = 32;

// The local part of the walk: the signatures whose headers could be read, and where it stopped
// (all zero when it reached the first revision).
struct LocalWalk {
  std::vector<base::Address> history;
  base::Address next;
};

storage::Task<LocalWalk> walk_local_history(const RepositoryRef& repository, base::Address signature) {
  LocalWalk walk{{}, signature};
  walk.history.reserve(kHistoryBatch);
  ContentObjectStore objects(state_content_access(repository));
  // `next` is the revision still to be read, so it is not yet in `history`. With A -> B -> C and
  // C's header missing, the loop ends with history {A, B} and next C, and the server is then asked
  // from C without repeating B.
  while (!is_zero_address(walk.next) && walk.history.size() < kHistoryBatch) {
    auto header = co_await read_fixed(objects, walk.next, kStateHeaderSize);
    if (!header) break;
    walk.history.push_back(walk.next);
    walk.next = base::read_address32_prefix(std::span<const uint8_t>(*header).subspan(kParentOffset));
  }
  co_return walk;
}

// The server's page of revisions from `signature`; none when the server cannot be asked.
storage::Task<std::optional<RevisionListPage>> list_remote_revisions(const RepositoryRef& repository,
                                                                     base::Address signature) {
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return std::nullopt;
  auto client = co_await (*connection)->revision_client(repository->repository_id());
  if (!client) co_return std::nullopt;
  VESK_LOG_DEBUG(kRevisionStateHistoryTarget, "Query remote for revision state history");
  RevisionListStart start = RevisionListBySignature{signature};
  auto page = co_await (*client)->revision_list(std::move(start));
  if (!page) co_return std::nullopt;
  VESK_LOG_DEBUG(kRevisionStateHistoryTarget, "Got {} revisions", page->items.size());
  co_return std::move(*page);
}

}  // namespace

storage::Task<std::vector<base::Address>> query_revision_state_history(RepositoryRef repository,
                                                                       base::Address signature) {
  LocalWalk walk = co_await walk_local_history(repository, signature);
  // A full batch returns here even though older revisions remain, so a caller cannot take 100
  // entries as the whole history. Past this line the walk stopped at a header it could not read.
  if (is_zero_address(walk.next) || walk.history.size() >= kHistoryBatch) co_return std::move(walk.history);

  auto page = co_await list_remote_revisions(repository, walk.next);
  if (!page) co_return std::vector<base::Address>{};
  co_await store_revision_states(repository, page->items);

  std::vector<base::AddressWithId> metadata;
  metadata.reserve(page->items.size());
  for (const RevisionItem& item : page->items) metadata.push_back(base::address_with_zero_id(item.metadata));
  auto cached = co_await cache_immutable_from_remote(repository, std::move(metadata), true);
  static_cast<void>(cached);

  walk.history.reserve(walk.history.size() + page->items.size());
  // Each listed signature is appended, even when its header was skipped or its write failed. The
  // result can exceed `kHistoryBatch`: 40 local entries and a page of 80 give 120.
  for (const RevisionItem& item : page->items) walk.history.push_back(item.signature);
  co_return std::move(walk.history);
}

storage::Task<void> store_revision_states(RepositoryRef repository, std::span<const RevisionItem> items) {
  const storage::FragmentWriteOptions options = store_write_options(repository);
  for (const RevisionItem& item : items) {
    if (item.state.size() != kStateHeaderSize) continue;
    // Content is addressed by its BLAKE3 hash, so a header with another hash would be stored under
    // a different address and never be found by this signature.
    if (base::hash_bytes_blake3(item.state) != item.signature) continue;
    storage::SharedBytes header = storage::SharedBytes::copy_of(item.state);
    auto written = co_await write_immutable_content(options, repository, std::move(header), base::Id16{});
    static_cast<void>(written);
  }
}

}  // namespace vesk::revision
