// Opening the local key-value store: building its groups, the listing of its index directory that
// decides which groups are read at once and in which format the store writes, and finishing a flush
// that an earlier process left in its journal.
#include "storage/local/mutable_store.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "error_set/messages/context.h"
#include "storage/local/fan_out.h"
#include "storage/local/mutable_journal.h"
#include "storage/local/mutable_store_internal.h"
#include "storage/local/store_log.h"

namespace vesk::storage {

LocalMutableStore::LocalMutableStore(MutableStoreOptions options)
    : options_(std::move(options)), initial_entries_(options_.holds_initial_entries) {}
LocalMutableStore::~LocalMutableStore() = default;

std::unique_ptr<LocalMutableStore::Group> LocalMutableStore::new_group(uint8_t number, uint64_t level) const {
  auto group = std::make_unique<Group>();
  group->number = number;
  group->level = level;
  group->format_version = bucket_format_;
  if (options_.root) {
    group->directory = group_directory(*options_.root, number);
    group->has_files = false;
  }
  return group;
}

// Only the groups the index directory lists are built, and only their number is taken from the
// listing: each one's directory is read when the group is first used, unless its level marker takes
// part in the store's format decision. Each other group has no directory, so no bucket file, and is
// built on first use at the level such a group has in this store.
StoreResult<std::shared_ptr<LocalMutableStore>> LocalMutableStore::open(MutableStoreOptions options) {
  std::shared_ptr<LocalMutableStore> store(new LocalMutableStore(std::move(options)));
  const auto& root = store->options_.root;
  VESK_TRY(listing, root ? list_index_directory(*root) : StoreResult<IndexListing>(IndexListing{}));
  const bool index_exists = listing.exists;
  store->index_directory_ = listing.directory;
  // Only in a store of version 2 with an index do the markers decide the format. A store that still
  // holds its first format is converted by a task that asks each group's level from a runtime
  // thread, where no directory may be read: its groups are read here too.
  const bool read_now = (index_exists && store->options_.store_version == 2) || store->options_.holds_initial_entries;
  bool any_marker = false;
  std::vector<std::unique_ptr<Group>> listed;
  for (unsigned g = 0; read_now && g < 256; ++g) {
    if (!listing.groups.test(g)) continue;
    VESK_TRY(group, store->read_listed_group(static_cast<uint8_t>(g)));
    any_marker = any_marker || group->recorded_level.load() != 0;
    listed.push_back(std::move(group));
  }
  // A store that already uses level markers, or a new one, writes the current format; an older
  // store keeps the format of its version until it is converted.
  const bool current = any_marker || !index_exists || store->options_.store_version != 2;
  store->bucket_format_ = current ? kMutableFormatVersion : 2;
  // A group with no directory holds no bucket files in any layout. In the current format its first
  // flush writes a level marker, so it starts at level 1 like a group of a new store rather than
  // spreading a few records over 256 bucket files.
  const uint64_t absent_level = current || !index_exists ? 1 : 256;
  store->absent_level_ = absent_level;
  for (auto& group : listed) {
    group->format_version = store->bucket_format_;
    if (!group->has_files) group->level = absent_level;
    const uint8_t number = group->number;
    store->groups_.place(number, std::move(group));
  }
  LocalMutableStore* self = store.get();
  store->groups_.set_maker([self, absent_level](uint8_t number) { return self->new_group(number, absent_level); });
  if (!read_now) store->groups_.defer(listing.groups, [self](uint8_t number) { return self->open_group(number); });
  if (root) VESK_TRY_VOID(store->finish_journal());
  return store;
}

StoreResult<std::unique_ptr<LocalMutableStore::Group>> LocalMutableStore::read_listed_group(uint8_t number) const {
  auto group = new_group(number, 256);
  VESK_TRY(found, open_group_directory(*group->directory, true, index_directory()));
  group->has_files = found.present;
  if (found.level) group->level = *found.level;
  group->recorded_level = found.level.value_or(0);
  return group;
}

// The reading an opening of every group does, with the absent level the opening decided.
StoreResult<std::unique_ptr<LocalMutableStore::Group>> LocalMutableStore::open_group(uint8_t number) const {
  VESK_TRY(group, read_listed_group(number));
  if (!group->has_files) group->level = absent_level_;
  return group;
}

StoreResult<void> LocalMutableStore::finish_journal() {
  const std::optional<std::vector<MutableEntry>> entries = read_journal(*options_.root);
  if (!entries) return {};
  journal_on_disk_.store(true);
  VESK_LOG_DEBUG(kMutableTarget, "Finishing an interrupted mutable store flush of {} values", entries->size());
  for (const MutableEntry& entry : *entries) {
    VESK_TRY_VOID(store_now(entry.partition, entry.key, entry.key[2], entry.value));
  }
  VESK_TRY_VOID(flush_now(true));
  auto removed = remove_journal_file(true);
  if (!removed) return std::unexpected(with_context(std::move(removed.error()), "Failed to finish mutable store journal"));
  return {};
}

}  // namespace vesk::storage
