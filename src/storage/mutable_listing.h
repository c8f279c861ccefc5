// Working with the key-value store's listing stream: sending a group's entries into it, and
// collecting a whole stream for callers that need every entry at once.
#pragma once

#include <asio/awaitable.hpp>
#include <vector>

#include "error_set/error_object.h"
#include "storage/mutable_store.h"

namespace vesk::storage {

// The failure to queue an entry because the listing's receiver is gone; it holds the entry that was
// not sent.
class ListingSendError final : public error_set::ErrorObject {
 public:
  explicit ListingSendError(MutableListItem entry) : entry_(entry) {}
  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override;
  error_set::ErrorTypeId type_id() const override { return error_set::type_id_of<ListingSendError>(); }
  const MutableListItem& entry() const { return entry_; }

 private:
  MutableListItem entry_;
};

// Queues `entries` in order; once the receiver is gone, fails with "Failed to send mutable store
// entry while listing" over the send error of the first entry that was not sent.
StoreResult<void> send_listed_entries(MutableListSender& sender, const std::vector<MutableListItem>& entries);

// Every entry of `listing` in arrival order, or the first failure it carries.
asio::awaitable<StoreResult<std::vector<MutableListItem>>> collect_listing(MutableListing listing);

// Lists `key_type` of `partition` in `store` and collects the whole stream.
asio::awaitable<StoreResult<std::vector<MutableListItem>>> list_mutable_entries(MutableStore& store,
                                                                                PartitionId partition,
                                                                                uint32_t key_type);

}  // namespace vesk::storage
