// How the local stores open the groups they find on disk: a group's directory is read (an
// interrupted level move finished, its marker read) at the group's first use, not at the store's
// opening, unless the format decision needs it; the result is the one a reading at the opening gives.
// Abandoned `.new` files stay until the group's first flush, which removes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/local/fan_out.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_bucket.h"
#include "storage/local/mutable_store.h"
#include "storage/local/store_test_support.h"
#include "storage/mutable_listing.h"

namespace vesk::storage::group_opening {
namespace {

using ::testing::HasSubstr;
using testing::address_at;
using testing::bytes_of;
using testing::outcome;
using testing::partition;
using testing::TempDir;

constexpr uint32_t kBranch = static_cast<uint32_t>(StorePartition::BranchId);

using testing::value;

KeyHash key(uint8_t group, uint8_t n) { return testing::key(group, 0, n); }

Fragment raw_header(std::span<const uint8_t> payload) {
  return Fragment{0, static_cast<uint32_t>(payload.size()), payload.size()};
}

bool on_disk(const std::filesystem::path& path) { return std::filesystem::exists(path); }

// Leaves the group at `dir` as a level move cut short after its `level.pending` was written: the
// move's bucket file is `moved`, not yet renamed into place.
void leave_pending_move(const std::filesystem::path& dir, std::span<const uint8_t> moved) {
  testing::write_file(dir / "index_00.new", moved);
  ASSERT_TRUE(write_level_header(dir / "level.pending", 1, false));
}

// A bucket file name that no writer of the group staged completely.
void leave_abandoned_file(const std::filesystem::path& dir) {
  testing::write_file(dir / "index_00.new", bytes_of("abandoned before its level was pending"));
}

class GroupOpeningTest : public ::testing::Test {
 protected:
  std::filesystem::path kv_root() const { return temp_.path() / "mutable"; }
  std::filesystem::path content_root() const { return temp_.path() / "immutable"; }
  std::shared_ptr<LocalMutableStore> open_kv(uint32_t store_version = 3) {
    MutableStoreOptions options = testing::kv_store_at(kv_root());
    options.store_version = store_version;
    auto store = LocalMutableStore::open(std::move(options));
    EXPECT_TRUE(store) << describe(store.error());
    return store ? *store : nullptr;
  }
  std::shared_ptr<LocalImmutableStore> open_content() {
    auto store = LocalImmutableStore::open(testing::content_store_at(content_root()));
    EXPECT_TRUE(store) << describe(store.error());
    return store ? *store : nullptr;
  }
  void put(LocalImmutableStore& store, const AddressWithId& address, std::string_view text) {
    const auto payload = bytes_of(text);
    ASSERT_TRUE(store.put_now(partition(1), address, raw_header(payload), payload, false));
  }
  TempDir temp_;
};

// A key-value group with a level move cut short and one with an abandoned `.new` file: the opening
// leaves both directories as they are, lookups that answer only from memory do not open them, the
// first real use finishes the move (the moved bucket's value is read), and the other group's first
// flush removes the abandoned file.
TEST_F(GroupOpeningTest, KeyValueGroupsAreSettledAtTheirFirstUseNotAtTheOpening) {
  const auto moving = group_directory(kv_root(), 0x20);
  const auto abandoned = group_directory(kv_root(), 0x30);
  {
    auto store = open_kv();
    ASSERT_TRUE(store->store_now(partition(1), key(0x20, 1), kBranch, value(7)));
    ASSERT_TRUE(store->store_now(partition(1), key(0x30, 1), kBranch, value(3)));
    ASSERT_TRUE(store->flush_now(false));
  }
  const std::vector<uint8_t> moved = testing::read_file(moving / "index_00");
  {
    auto store = open_kv();
    ASSERT_TRUE(store->store_now(partition(1), key(0x20, 1), kBranch, value(8)));
    ASSERT_TRUE(store->flush_now(false));
  }
  leave_pending_move(moving, moved);
  leave_abandoned_file(abandoned);

  auto store = open_kv();
  ASSERT_TRUE(store);
  EXPECT_TRUE(on_disk(moving / "level.pending"));
  EXPECT_TRUE(on_disk(moving / "index_00.new"));
  EXPECT_TRUE(on_disk(abandoned / "index_00.new"));
  const KeyHash keys[] = {key(0x20, 1), key(0x30, 1)};
  MutableAnswerAtHand answers[2];
  store->get_many_if_at_hand(partition(1), keys, kBranch, answers);
  EXPECT_FALSE(answers[0].at_hand);
  EXPECT_FALSE(answers[1].at_hand);
  EXPECT_FALSE(store->get_if_at_hand(partition(1), keys[0], kBranch).has_value());
  EXPECT_TRUE(on_disk(moving / "level.pending"));

  EXPECT_EQ(testing::run(store->get(partition(1), keys[0], kBranch)).value_or(MutableValue{}), value(7))
      << "the move's bucket file is the group's bucket once the move is finished";
  EXPECT_FALSE(on_disk(moving / "level.pending"));
  EXPECT_FALSE(on_disk(moving / "index_00.new"));
  EXPECT_EQ(read_level_marker(moving)->value_or(0), 1u);
  EXPECT_TRUE(on_disk(abandoned / "index_00.new"));
  ASSERT_TRUE(testing::run(store->store(partition(1), keys[1], kBranch, value(4))));
  EXPECT_TRUE(on_disk(abandoned / "index_00.new")) << "a store into memory leaves the directory alone";
  ASSERT_TRUE(testing::run(store->flush(false)));
  EXPECT_FALSE(on_disk(abandoned / "index_00.new"));
  store = open_kv();
  EXPECT_EQ(testing::run(store->get(partition(1), keys[1], kBranch)).value_or(MutableValue{}), value(4));
  EXPECT_EQ(testing::run(store->get(partition(1), keys[0], kBranch)).value_or(MutableValue{}), value(7));
}

// The content store reads groups at its opening only until one shows a level marker; the groups
// after it are settled at their first use, as the key-value store's are.
TEST_F(GroupOpeningTest, ContentGroupsAfterTheFirstMarkedOneAreSettledAtTheirFirstUse) {
  const AddressWithId first = address_at(0x10, 0, 1);
  const AddressWithId kept = address_at(0x20, 0, 1);
  const AddressWithId undone = address_at(0x20, 0, 2);
  const AddressWithId other = address_at(0x30, 0, 1);
  const auto moving = group_directory(content_root(), 0x20);
  const auto abandoned = group_directory(content_root(), 0x30);
  {
    auto store = open_content();
    put(*store, first, "first group");
    put(*store, kept, "kept");
    put(*store, other, "other group");
    ASSERT_TRUE(store->flush_now(false));
  }
  const std::vector<uint8_t> moved = testing::read_file(moving / "index_00");
  {
    auto store = open_content();
    put(*store, undone, "not in the moved bucket");
    ASSERT_TRUE(store->flush_now(false));
  }
  leave_pending_move(moving, moved);
  leave_abandoned_file(abandoned);
  const auto first_group = group_directory(content_root(), 0x10);
  leave_pending_move(first_group, testing::read_file(first_group / "index_00"));

  auto store = open_content();
  ASSERT_TRUE(store);
  EXPECT_FALSE(on_disk(first_group / "level.pending")) << "read for the format decision";
  EXPECT_TRUE(on_disk(moving / "level.pending"));
  EXPECT_TRUE(on_disk(abandoned / "index_00.new"));
  EXPECT_FALSE(store->query_at_hand(partition(1), kept, QueryMatch::MatchFull).has_value());
  EXPECT_TRUE(on_disk(moving / "level.pending"));

  auto found = testing::run(store->query(partition(1), undone, QueryMatch::MatchFull));
  ASSERT_TRUE(found) << outcome(found);
  EXPECT_EQ(found->match, QueryMatch::MatchNone) << "the moved bucket file does not hold the later record";
  auto fetched = testing::run(store->get(partition(1), kept, QueryMatch::MatchFull));
  ASSERT_TRUE(fetched) << outcome(fetched);
  EXPECT_EQ(fetched->payload, bytes_of("kept"));
  EXPECT_FALSE(on_disk(moving / "level.pending"));
  EXPECT_FALSE(on_disk(moving / "index_00.new"));
  EXPECT_TRUE(on_disk(abandoned / "index_00.new"));
  EXPECT_EQ(store->get_now(partition(1), other, QueryMatch::MatchFull)->payload, bytes_of("other group"));
  EXPECT_TRUE(on_disk(abandoned / "index_00.new"));
  put(*store, address_at(0x30, 0, 2), "a second record");
  ASSERT_TRUE(store->flush_now(false));
  EXPECT_FALSE(on_disk(abandoned / "index_00.new")) << "removed by the group's first flush";
  EXPECT_EQ(store->get_now(partition(1), first, QueryMatch::MatchFull)->payload, bytes_of("first group"));
}

// A group whose directory cannot be read (here a level marker that is no marker) fails its users
// with the error an opening that read it would have given, each time it is used, and no other
// group; once the marker is sound again, the next use opens it.
TEST_F(GroupOpeningTest, AGroupThatCannotBeOpenedFailsEachUseUntilItCanBe) {
  const std::vector<uint8_t> not_a_marker(kLevelHeaderSize, 0x5a);
  {
    auto kv = open_kv();
    ASSERT_TRUE(kv->store_now(partition(1), key(0x40, 1), kBranch, value(9)));
    ASSERT_TRUE(kv->store_now(partition(1), key(0x50, 1), kBranch, value(5)));
    ASSERT_TRUE(kv->flush_now(false));
    auto content = open_content();
    put(*content, address_at(0x10, 0, 1), "first group");
    put(*content, address_at(0x40, 0, 1), "broken group");
    ASSERT_TRUE(content->flush_now(false));
  }
  testing::write_file(group_directory(kv_root(), 0x40) / "level", not_a_marker);
  testing::write_file(group_directory(content_root(), 0x40) / "level", not_a_marker);
  auto kv = open_kv();
  auto content = open_content();
  ASSERT_TRUE(kv && content);

  struct Use {
    const char* name;
    std::function<std::string()> run;
  };
  const Use uses[] = {
      {"key-value get", [&] { return outcome(testing::run(kv->get(partition(1), key(0x40, 1), kBranch))); }},
      {"key-value store", [&] { return outcome(testing::run(kv->store(partition(1), key(0x40, 2), kBranch, value(1)))); }},
      {"key-value listing", [&] { return outcome(kv->list_now(partition(1), kBranch)); }},
      {"key-value stream", [&] {
         auto listing = testing::run(kv->list(partition(1), kBranch));
         if (!listing) return outcome(listing);
         return outcome(testing::run(collect_listing(std::move(*listing))));
       }},
      {"content get", [&] {
         return outcome(testing::run(content->get(partition(1), address_at(0x40, 0, 1), QueryMatch::MatchFull)));
       }},
      {"content load of every bucket", [&] { return outcome(content->load_all_buckets()); }},
  };
  for (const Use& use : uses) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string failure = use.run();
      EXPECT_THAT(failure, HasSubstr("Failed to read level marker for group")) << use.name << " " << attempt;
      EXPECT_THAT(failure, HasSubstr("invalid magic")) << use.name << " " << attempt;
    }
  }
  EXPECT_EQ(kv->get_now(partition(1), key(0x50, 1), kBranch).value_or(MutableValue{}), value(5));
  EXPECT_EQ(content->get_now(partition(1), address_at(0x10, 0, 1), QueryMatch::MatchFull)->payload,
            bytes_of("first group"));

  ASSERT_TRUE(write_level_marker(group_directory(kv_root(), 0x40), 1, false));
  ASSERT_TRUE(write_level_marker(group_directory(content_root(), 0x40), 1, false));
  EXPECT_EQ(testing::run(kv->get(partition(1), key(0x40, 1), kBranch)).value_or(MutableValue{}), value(9));
  auto fetched = content->get_now(partition(1), address_at(0x40, 0, 1), QueryMatch::MatchFull);
  ASSERT_TRUE(fetched) << outcome(fetched);
  EXPECT_EQ(fetched->payload, bytes_of("broken group"));
}

// Walks that must see every group on disk see the groups nobody has used yet: the pack size sum,
// verification and both listings of the key-value store.
TEST_F(GroupOpeningTest, WalksOverEveryGroupSeeTheGroupsNotUsedYet) {
  const uint8_t groups[] = {0x10, 0x20, 0x30};
  {
    auto kv = open_kv();
    auto content = open_content();
    for (uint8_t g : groups) {
      ASSERT_TRUE(kv->store_now(partition(1), key(g, 1), kBranch, value(g)));
      // Not the payload's own address: verification reports every record, naming its group.
      put(*content, address_at(g, 0, 1), std::string(100 + g, 'x'));
    }
    ASSERT_TRUE(kv->flush_now(false));
    ASSERT_TRUE(content->flush_now(false));
  }
  uint64_t on_disk = 0;
  for (uint8_t g : groups) {
    for (const auto& file : std::filesystem::directory_iterator(group_directory(content_root(), g) / "pack")) {
      on_disk += file.file_size();
    }
  }
  ASSERT_GT(on_disk, 0u);
  EXPECT_EQ(open_content()->pack_bytes_total(), on_disk);

  {
    testing::WarningLog log;
    open_content()->verify_now(false);
    for (uint8_t g : groups) {
      const std::string named = fmt::format("group {} bucket", g);
      EXPECT_TRUE(std::any_of(log.messages().begin(), log.messages().end(),
                              [&](const std::string& message) { return message.find(named) != std::string::npos; }))
          << named;
    }
  }

  auto values_of = [](const std::vector<MutableListItem>& items) {
    std::vector<uint8_t> seen;
    for (const MutableListItem& item : items) seen.push_back(item.value[31]);
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  const std::vector<uint8_t> expected(std::begin(groups), std::end(groups));
  auto listed = open_kv()->list_now(partition(1), kBranch);
  ASSERT_TRUE(listed) << outcome(listed);
  EXPECT_EQ(values_of(*listed), expected);
  auto kv = open_kv();
  auto listing = testing::run(kv->list(partition(1), kBranch));
  ASSERT_TRUE(listing) << outcome(listing);
  auto streamed = testing::run(collect_listing(std::move(*listing)));
  ASSERT_TRUE(streamed) << outcome(streamed);
  EXPECT_EQ(values_of(*streamed), expected);
}

// Where the level markers decide the format (a key-value store of version 2, a content store none of
// whose groups has a marker), every group is read at the opening as before; elsewhere a group other
// than the ones the decision read is left for its first use.
TEST_F(GroupOpeningTest, StoresWhoseFormatTheGroupsDecideReadThemAtTheOpening) {
  struct Case {
    const char* name;
    bool content;
    uint32_t kv_version;
    bool first_group_marked;
    bool settled_at_opening;
  };
  const Case cases[] = {
      {"key-value store of version 2", false, 2, false, true},
      {"key-value store of version 3", false, 3, false, false},
      {"key-value store of version 3 under markers", false, 3, true, false},
      {"content store without markers", true, 0, false, true},
      {"content store under markers", true, 0, true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(temp_.path());
    std::filesystem::create_directories(temp_.path());
    const std::filesystem::path root = c.content ? content_root() : kv_root();
    std::filesystem::create_directories(group_directory(root, 0x10));
    if (c.first_group_marked) {
      ASSERT_TRUE(write_level_marker(group_directory(root, 0x10), 1, false));
    }
    std::filesystem::create_directories(group_directory(root, 0x30));
    // A marker that is no marker shows whether a group is read: its reading fails.
    const auto broken = group_directory(root, 0x40) / "level";
    testing::write_file(broken, std::vector<uint8_t>(kLevelHeaderSize, 0x5a));
    // The opening, and when it succeeds the first use of the broken group.
    auto open_and_use = [&]() -> std::pair<std::string, std::string> {
      if (c.content) {
        auto store = LocalImmutableStore::open(testing::content_store_at(root));
        if (!store) return {describe(store.error()), {}};
        auto got = testing::run((*store)->get(partition(1), address_at(0x40, 0, 1), QueryMatch::MatchFull));
        return {"ok", outcome(got)};
      }
      MutableStoreOptions options = testing::kv_store_at(root);
      options.store_version = c.kv_version;
      auto store = LocalMutableStore::open(std::move(options));
      if (!store) return {describe(store.error()), {}};
      return {"ok", outcome(testing::run((*store)->get(partition(1), key(0x40, 1), kBranch)))};
    };
    const auto [opened, used] = open_and_use();
    if (c.settled_at_opening) {
      EXPECT_THAT(opened, HasSubstr("invalid magic")) << c.name;
    } else {
      EXPECT_EQ(opened, "ok") << c.name;
      EXPECT_THAT(used, HasSubstr("invalid magic")) << c.name << ": read at its first use";
    }
    std::filesystem::remove(broken);
    if (c.content) {
      auto store = open_content();
      ASSERT_TRUE(store) << c.name;
      EXPECT_EQ(store->group_level(0x30), 256u) << c.name;
    } else {
      auto store = open_kv(c.kv_version);
      ASSERT_TRUE(store) << c.name;
      // A directory without a marker keeps the 256 buckets of the layout it was written in.
      EXPECT_EQ(store->group_level(0x30), 256u) << c.name;
      EXPECT_EQ(store->bucket_format(), c.kv_version == 2 && !c.first_group_marked ? 2u : kMutableFormatVersion)
          << c.name;
    }
  }
}

}  // namespace
}  // namespace vesk::storage::group_opening
