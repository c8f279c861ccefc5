// The rules shared by the storage item calls: an error's item status under each source, the summary
// of a call's statuses, the call mode from the call's and the handle's switches, and the cache limits.
#include <gtest/gtest.h>

#include "api/storage/cache_limits.h"
#include "api/storage/storage_call.h"
#include "error_set/sets.h"

namespace vesk::api {
namespace {

using error_set::Traced;
using error_set::TransportError;

// Every test walks a table of cases, one row at a time, and compares a helper's result with the
// values written in that row. The transport helper serves the first test, building a real traced
// error from each kind so that the status functions see an error object rather than a bare enum.
// The tests share no state and need no particular order.
Traced<TransportError> transport(error_set::ErrorKind kind) {
  switch (kind) {
    case error_set::ErrorKind::NotFound:
      return error_set::new_traced<TransportError>(error_set::NotFound{});
    case error_set::ErrorKind::NoRemote:
      return error_set::new_traced<TransportError>(error_set::NoRemote{});
    case error_set::ErrorKind::SlowDown:
      return error_set::new_traced<TransportError>(error_set::SlowDown{});
    case error_set::ErrorKind::Oversized:
      return error_set::new_traced<TransportError>(error_set::Oversized{"too big"});
    case error_set::ErrorKind::NotAuthorized:
      return error_set::new_traced<TransportError>(error_set::NotAuthorized{});
    // A kind without its own case becomes Disconnected, so a new table row needs a case here
    // first, or it would check the wrong error under that kind's name.
    default:
      return error_set::new_traced<TransportError>(error_set::Disconnected{});
  }
}

TEST(StorageItemStatus, TransportErrorsDirectlyAndThroughTheContentStore) {
  using enum error_set::ErrorKind;
  struct Case {
    error_set::ErrorKind kind;
    uint32_t direct;
    uint32_t through_storage;
  };
  // Oversized is the one row where the source matters: 1 directly, 3 through the content store.
  const Case cases[] = {{NotFound, 2, 2}, {NoRemote, 2, 2}, {SlowDown, 4, 4},
                        {Oversized, 1, 3}, {NotAuthorized, 3, 3}, {Disconnected, 3, 3}};
  for (const Case& c : cases) {
    const auto error = transport(c.kind);
    EXPECT_EQ(status_of(error), c.direct) << error_set::kind_name(c.kind);
    EXPECT_EQ(status_through_storage(error), c.through_storage) << error_set::kind_name(c.kind);
  }
}

TEST(StorageItemStatus, SummaryNamesTheFailedCountAndTakesTheWorstStatus) {
  struct Case {
    std::vector<uint32_t> statuses;
    int32_t code;
    std::string message;
  };
  // The second row has three nonzero statuses, hence 3/7 and code -1. In the third, a single 1
  // outranks the larger 4 and decides both the code and the prefix, so the worst status is not the
  // numeric maximum.
  const std::vector<Case> cases = {
      {{0, 0, 0}, 0, ""},
      {{0, 2, 0, 4, 2, 0, 0}, -1, "3/7 put items failed"},
      {{3, 2, 1, 4}, 1, "invalid arguments: 4/7 put items failed"},
      {{1}, 1, "invalid arguments: 1/7 put items failed"},
  };
  for (const Case& c : cases) {
    // The total is always 7, even for rows with fewer statuses: the denominator comes from this
    // argument, not from the vector's size.
    const CallOutcome outcome = summarize_item_codes(c.statuses, 7, "put");
    EXPECT_EQ(outcome.code(), c.code) << c.message;
    EXPECT_EQ(outcome.message(), c.message);
  }
}

TEST(StorageCallMode, CallSwitchesMeetTheHandlesBoundOnes) {
  struct Case {
    bool bound_offline, bound_local, bound_remote;
    uint8_t offline, local, remote;
    std::optional<StorageCallMode> mode;  // none: refused
  };
  // A switch counts the same whether bound or given in the call: offline or local yields
  // local_only, remote yields remote_only. A remote call on a bound_local handle is refused;
  // neither side overrides the other.
  const std::vector<Case> cases = {
      {false, false, false, 0, 0, 0, StorageCallMode{false, false}},
      {false, false, false, 0, 0, 1, StorageCallMode{false, true}},
      {false, false, true, 0, 0, 0, StorageCallMode{false, true}},
      {false, false, false, 1, 0, 0, StorageCallMode{true, false}},
      {false, true, false, 0, 0, 0, StorageCallMode{true, false}},
      {false, true, false, 0, 0, 1, std::nullopt},
      {true, false, false, 0, 0, 1, std::nullopt},
      {false, false, true, 0, 1, 0, std::nullopt},
      {false, false, false, 0, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    StorageHandle handle;
    handle.bound_offline = c.bound_offline;
    handle.bound_local = c.bound_local;
    handle.bound_remote = c.bound_remote;
    VeskCommonArgs common{};
    common.offline = c.offline;
    common.local = c.local;
    common.remote = c.remote;
    const auto mode = resolve_call_mode(handle, common);
    // This must be an ASSERT, since the block below dereferences c.mode whenever mode has a value.
    ASSERT_EQ(mode.has_value(), c.mode.has_value());
    if (mode) {
      EXPECT_EQ(mode->local_only, c.mode->local_only);
      EXPECT_EQ(mode->remote_only, c.mode->remote_only);
    }
  }
}

TEST(StorageCacheLimits, TargetsBecomeTheEvictionLimits) {
  struct Case {
    uint64_t bytes, fragments;
    std::optional<uint64_t> max_size, max_capacity;
  };
  // Zero means no target. Once one target is set, the other limit falls back to a default, 1048576
  // fragments or 1073741824 bytes; small targets such as 7 and 9 are kept unrounded.
  const Case cases[] = {{0, 0, std::nullopt, std::nullopt},
                        {5000, 0, 5000, 1048576},
                        {0, 500, 1073741824, 500},
                        {7, 9, 7, 9}};
  for (const Case& c : cases) {
    const auto limits = compute_cache_limits(c.bytes, c.fragments);
    EXPECT_EQ(limits.max_size, c.max_size);
    EXPECT_EQ(limits.max_capacity, c.max_capacity);
    EXPECT_FALSE(limits.eviction_delay);
    EXPECT_FALSE(limits.compaction_delay);
  }
}

}  // namespace
}  // namespace vesk::api
