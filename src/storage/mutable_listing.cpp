/*
 * Feeds a group's entries into a listing stream and drains a whole stream into one vector.
 * Failures from the listing pass through unchanged, while a refused send is wrapped in an error
 * that holds the unsent entry. Collecting keeps everything in memory and gives up at the first
 * failure.
 */
#include "storage/mutable_listing.h"

#include "error_set/messages/context.h"

namespace vesk::storage {

void ListingSendError::write_debug(std::string& out) const { out += "SendError { .. }"; }

void ListingSendError::write_display(std::string& out) const { out += "sending on a closed channel"; }

StoreResult<void> send_listed_entries(MutableListSender& sender, const std::vector<MutableListItem>& entries) {
  for (const MutableListItem& entry : entries) {
    // With five entries and the third refused, the first two stay queued, the error carries the
    // third and the last two are not tried.
    if (sender.try_send(entry)) continue;
    return std::unexpected(error_set::local_store_failure_with_source(
        error_set::make_shared_error<ListingSendError>(entry),
        error_set::msg::storage_local_mutable_store::kFailedToSendMutableStoreEntryWhileListing));
  }
  return {};
}

asio::awaitable<StoreResult<std::vector<MutableListItem>>> collect_listing(MutableListing listing) {
  std::vector<MutableListItem> entries;
  for (;;) {
    auto received = co_await listing.receive();
    if (!received) break;
    // An empty `received` is the end of the stream; an error inside it is a failed group, which
    // discards the entries gathered so far.
    if (!*received) co_return std::unexpected(std::move(received->error()));
    entries.push_back(**received);
  }
  co_return entries;
}

asio::awaitable<StoreResult<std::vector<MutableListItem>>> list_mutable_entries(MutableStore& store,
                                                                                PartitionId partition,
                                                                                uint32_t key_type) {
  auto listing = co_await store.list(partition, key_type);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  co_return co_await collect_listing(std::move(*listing));
}

}  // namespace vesk::storage
