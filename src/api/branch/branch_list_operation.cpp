// The branch list: the live branches of the local store, optionally the archived ones (metadata kept,
// name no longer mapped) and the server's branches, each source as its own group of events. One
// task per local branch builds its entry; entries arrive in the order the tasks finish.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "api/branch/branch_operations.h"
#include "base/call_event.h"
#include "base/runtime/join_set.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_list.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/storage_bridge.h"
#include "vesk/events.h"
#include "storage/mutable_listing.h"

namespace vesk::api {
namespace {

using error_set::BranchError;
using revision::BranchResult;
using revision::RepositoryRef;

// What the entry tasks of one call share: the ids of the live group (for the archived group to skip)
// and the entry count of the group running.
struct ListShared {
  // Guards `live_ids` only; `count` is atomic and is changed without the lock.
  std::mutex mutex;
  std::set<base::Id16> live_ids;
  std::atomic<uint64_t> count{0};

  // Called by the live group's tasks, which may overlap. A set makes a repeated id harmless.
  void add_live(const base::Id16& id) {
    std::lock_guard lock(mutex);
    live_ids.insert(id);
  }
  bool is_live(const base::Id16& id) {
    std::lock_guard lock(mutex);
    return live_ids.contains(id);
  }
};

// Live and archived groups both announce the local source, so a call that includes archived
// branches sends two begin and end pairs with the same source. The entries themselves carry the
// archived mark.
void send_group_begin() {
  base::send_call_event_data(VESK_EVENT_BRANCH_LIST_BEGIN, VeskBranchListBeginEventData{VESK_BRANCH_LIST_LOCAL});
}

void send_group_end(uint64_t count) {
  VeskBranchListEndEventData end{};
  end.source = VESK_BRANCH_LIST_LOCAL;
  end.count = count;
  base::send_call_event_data(VESK_EVENT_BRANCH_LIST_END, end);
}

// The texts, stack and creation time of an entry; a missing name or creator fails the entry.
BranchResult<revision::BranchSummary> entry_of(std::span<const uint8_t> blob, base::Id16 id, base::Address latest) {
  // Name and creator must be readable or the entry fails; an unreadable category only becomes
  // empty text.
  VESK_TRY(name, revision::read_branch_name(blob));
  auto category = revision::read_branch_category(blob);
  auto stack = revision::read_branch_stack(blob);
  VESK_TRY(creator, revision::read_branch_creator(blob));
  revision::BranchSummary summary;
  summary.name = std::move(name);
  summary.category = category ? std::move(*category) : std::string();
  summary.creator = std::move(creator);
  summary.stack = std::move(stack);
  summary.id = id;
  summary.latest = latest;
  summary.created = revision::read_branch_created(blob);
  return summary;
}

// Builds and sends the entry of one live branch: metadata address, metadata, then head. Each
// failure on the way, except that of the head, ends this task without an event.
asio::awaitable<BranchResult<void>> send_local_branch_entry(RepositoryRef repository, std::shared_ptr<ListShared> shared,
                                                            base::Id16 current, base::Id16 id, bool archived) {
  // Recorded before anything can fail, so a branch whose metadata is unreadable still counts as
  // live and the archived group will not list it. Without the archived group nobody reads the set,
  // so it is left empty.
  if (archived) shared->add_live(id);
  VESK_CO_TRY(address, co_await revision::resolve_branch_metadata_address(repository, id));
  VESK_CO_TRY(blob, co_await revision::decode_branch_metadata(repository, address));
  auto head = co_await revision::load_branch_head(repository, id);
  // A head that cannot be loaded does not drop the branch; it is listed with a zero latest
  // address.
  VESK_CO_TRY(entry, entry_of(blob, id, head ? *head : base::Address{}));
  revision::send_branch_list_entry(VESK_BRANCH_LIST_LOCAL, entry, id == current, false);
  // Counted only after sending, so the end event matches the entries sent: five mappings, one of
  // them without a name, give 4.
  shared->count.fetch_add(1);
  co_return BranchResult<void>{};
}

asio::awaitable<BranchResult<void>> send_archived_branch_entry(RepositoryRef repository,
                                                               std::shared_ptr<ListShared> shared,
                                                               base::Address metadata) {
  VESK_CO_TRY(blob, co_await revision::decode_branch_metadata(repository, metadata));
  // The listing supplies only the metadata's address, so the branch id has to come from the
  // metadata itself.
  auto id = revision::metadata_blob_get_id(blob, "id");
  // Metadata without an id, or belonging to a branch of the live group, is skipped as a success,
  // with no event and no count.
  if (!id || shared->is_live(*id)) co_return BranchResult<void>{};
  VESK_CO_TRY(entry, entry_of(blob, *id, base::Address{}));
  revision::send_branch_list_entry(VESK_BRANCH_LIST_LOCAL, entry, false, true);
  shared->count.fetch_add(1);
  co_return BranchResult<void>{};
}

// Keeps at most `kMaxListEntryTasks` unfinished after each spawn; failed entries are passed over.
class EntryTasks {
 public:
  // Also the brake on the callers' loops: they await it for each entry, so no further task is
  // created while too many are unfinished.
  asio::awaitable<void> spawn(asio::awaitable<BranchResult<void>> entry) {
    tasks_.spawn(std::move(entry));
    while (tasks_.size() > kMaxListEntryTasks) co_await tasks_.join_next();
  }
  // Must be awaited before the count is read, or entries still in progress would be missing from
  // the end event.
  asio::awaitable<void> finish() { co_await tasks_.join_all(); }

 private:
  base::JoinSet<BranchResult<void>> tasks_;
};

// Lists the mapped branches. The anchor is loaded first because each entry needs the current
// branch's id for its mark; if it or the listing fails, the whole call fails, unlike a single
// failed entry.
asio::awaitable<BranchResult<void>> list_live_group(const RepositoryRef& repository,
                                                    const std::shared_ptr<ListShared>& shared, bool archived) {
  send_group_begin();
  auto anchor = co_await revision::load_current_anchor(repository);
  if (!anchor) co_return std::unexpected(into_branch_error(std::move(anchor.error())));
  VESK_CO_TRY(mappings, co_await revision::list_local_branches(repository));
  EntryTasks tasks;
  for (const storage::MutableListItem& mapping : mappings) {
    base::Id16 id;
    // A mapping's value is as wide as an address, and the branch id is its first 16 bytes; the
    // rest is not used.
    std::copy_n(mapping.value.begin(), id.bytes.size(), id.bytes.begin());
    auto spawning = tasks.spawn(send_local_branch_entry(repository, shared, anchor->branch, id, archived));
    co_await std::move(spawning);
  }
  co_await tasks.finish();
  send_group_end(shared->count.load());
  co_return BranchResult<void>{};
}

// Relies on list_live_group having finished: its tasks are all joined by then, so `live_ids` is
// complete and nothing else touches the count.
asio::awaitable<BranchResult<void>> list_archived_group(const RepositoryRef& repository,
                                                        const std::shared_ptr<ListShared>& shared) {
  send_group_begin();
  // The counter is shared with the live group. After 4 live and 2 archived entries, the second end
  // event would say 6 without this reset.
  shared->count.store(0);
  // Covers the stored metadata of live branches too, which is why each entry task has to check
  // `live_ids`.
  auto listed = co_await storage::list_mutable_entries(
      *repository->mutable_store(), revision::to_partition(repository->repository_id()),
      static_cast<uint32_t>(storage::StorePartition::BranchMetadata));
  VESK_CO_TRY(values, forward<BranchError>(std::move(listed), "Failed to list branch metadata from store"));
  EntryTasks tasks;
  for (const storage::MutableListItem& value : values) {
    base::Address metadata;
    metadata.bytes = value.value;
    auto spawning = tasks.spawn(send_archived_branch_entry(repository, shared, metadata));
    co_await std::move(spawning);
  }
  co_await tasks.finish();
  send_group_end(shared->count.load());
  co_return BranchResult<void>{};
}

// Chooses the sources. A remote-only call skips the local store and takes the server listing's
// result as its own; otherwise the live group runs first, then the archived group if asked for,
// then the server unless the call is local only.
asio::awaitable<BranchResult<void>> list_all(RepositoryRef repository, bool archived) {
  const revision::BranchLookupLocation location = revision::running_call_location();
  if (location.remote_only) co_return co_await revision::collect_remote_branch_list(repository, true);
  // Shared ownership, because each entry task keeps its own reference to the state.
  auto shared = std::make_shared<ListShared>();
  VESK_CO_TRY_VOID(co_await list_live_group(repository, shared, archived));
  if (archived) {
    VESK_CO_TRY_VOID(co_await list_archived_group(repository, shared));
  }
  // The result is not looked at, so a server that cannot be listed does not fail a call whose
  // local groups have already been sent.
  if (!location.local_only) co_await revision::collect_remote_branch_list(repository, false);
  co_return BranchResult<void>{};
}

}  // namespace

// Errors that reach this point concern a whole group or a remote-only listing; failures of single
// entries end inside EntryTasks.
asio::awaitable<CallOutcome> list_branches(RepositoryRef repository, bool archived) {
  auto listing = list_all(std::move(repository), archived);
  auto listed = co_await std::move(listing);
  co_return CallOutcome::from_result(listed);
}

}  // namespace vesk::api
