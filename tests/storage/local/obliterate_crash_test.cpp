// Crash safety of obliteration: a child process obliterates a fragment list and is stopped dead at a
// chosen point; the parent reopens the store and finds either every entry live with its bytes, or
// every entry a tombstone, and never a live entry whose payload has been zeroed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "storage/fragment/fragment_list.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_store.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::bytes_of;
using testing::outcome;
using testing::partition;

constexpr int kStopped = 42;

struct StopPoint {
  const char* what;
  const char* step;
  bool tombstoned;  // whether the entries are tombstones after the crash
};

StopPoint g_stop;

bool stop_here(std::string_view what, std::string_view step) {
  if (what == g_stop.what && step == g_stop.step) ::_exit(kStopped);
  return false;
}

void PrintTo(const StopPoint& point, std::ostream* out) { *out << point.what << ":" << point.step; }

std::vector<uint8_t> child_payload(size_t i) { return bytes_of("crash child payload " + std::to_string(i)); }

// Entries named by their content's own address, so that verification can judge every payload.
const std::vector<AddressWithId> kChildren = {testing::address_of(child_payload(0)),
                                              testing::address_of(child_payload(1))};

std::vector<uint8_t> list_payload() {
  std::vector<uint8_t> list(kChildren.size() * kFragmentReferenceBytes);
  for (size_t i = 0; i < kChildren.size(); ++i) write_fragment_list_entry(list, i, {kChildren[i].address, i * 100});
  return list;
}

const AddressWithId kList = testing::address_of(list_payload());
const AddressWithId kUnrelated = testing::address_of(bytes_of("unrelated"));

class ObliterateCrash : public ::testing::TestWithParam<StopPoint> {
 protected:
  std::shared_ptr<LocalImmutableStore> open() {
    auto store = LocalImmutableStore::open(testing::content_store_at(temp_.path() / "immutable"));
    EXPECT_TRUE(store) << describe(store.error());
    return store ? *store : nullptr;
  }
  void write_store() {
    auto store = open();
    for (size_t i = 0; i < kChildren.size(); ++i) {
      auto payload = child_payload(i);
      ASSERT_TRUE(store->put_now(partition(1), kChildren[i], Fragment{0, uint32_t(payload.size()), payload.size()},
                                 payload, false));
    }
    auto list = list_payload();
    ASSERT_TRUE(store->put_now(partition(1), kList, Fragment{FRAGMENT_FLAG_FRAGMENTED, uint32_t(list.size()), list.size()},
                               list, false));
    auto unrelated = bytes_of("unrelated");
    ASSERT_TRUE(store->put_now(partition(1), kUnrelated, Fragment{0, uint32_t(unrelated.size()), unrelated.size()},
                               unrelated, false));
    ASSERT_TRUE(store->flush_now(true));
  }
  int obliterate_in_child() {
    pid_t pid = ::fork();
    if (pid == 0) {
      set_fault_hook(&stop_here);
      auto store = open();
      ObliterateCounts counts;
      ::_exit(store && store->obliterate_now(partition(1), kList, counts) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  TempDir temp_;
};

TEST_P(ObliterateCrash, LeavesEveryEntryLiveWithItsBytesOrATombstone) {
  g_stop = GetParam();
  write_store();
  ASSERT_EQ(obliterate_in_child(), kStopped);

  auto store = open();
  for (size_t i = 0; i < kChildren.size(); ++i) {
    auto got = store->get_now(partition(1), kChildren[i], QueryMatch::MatchFull);
    if (GetParam().tombstoned) {
      EXPECT_THAT(outcome(got), HasSubstr("Payload not found")) << i;
    } else {
      ASSERT_TRUE(got) << describe(got.error());
      EXPECT_EQ(got->payload, child_payload(i));
    }
  }
  EXPECT_EQ(store->query_now(partition(1), kList, QueryMatch::MatchFull)->header.flags == kEntryTombstone,
            GetParam().tombstoned);
  EXPECT_EQ(store->get_now(partition(1), kUnrelated, QueryMatch::MatchFull)->payload, bytes_of("unrelated"));

  // Whatever survived, every payload a live entry names is sound, and the obliteration can be finished.
  testing::WarningLog log;
  store->verify_now(false);
  EXPECT_THAT(log.messages(), ::testing::IsEmpty());
  ObliterateCounts counts;
  ASSERT_EQ(outcome(store->obliterate_now(partition(1), kList, counts)), "ok");
  EXPECT_EQ(counts.records.load(), GetParam().tombstoned ? 0u : 3u);
}

INSTANTIATE_TEST_SUITE_P(StopPoints, ObliterateCrash,
                         ::testing::Values(StopPoint{"bucket", "before_rename", false},
                                           StopPoint{"obliterate", "zero", true}),
                         [](const auto& info) { return std::string(info.param.what) + "_" + info.param.step; });

}  // namespace
}  // namespace vesk::storage
