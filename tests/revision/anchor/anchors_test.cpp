// The anchors of a working copy: where the key-value store's values win, when the legacy files of
// the repository directory are read instead, who may write, and moving the files into the store.
#include "revision/anchor/anchors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "error_set/traced_text.h"
#include "revision/repository/store_keys.h"
#include "revision/repository/write_token.h"
#include "storage/local/mutable_store.h"
#include "storage/write/support/memory_store.h"
#include "../repository/repository_fixture.h"
#include "../state/memory_repository.h"
#include "../util/log_capture.h"
#include "../util/temp_dir.h"

namespace vesk::revision {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::TempDir;

using testing::address_of;
using testing::id_of;
using testing::run;

// A real in-memory key-value store that counts what is asked of it and fails on request.
class WatchedStore final : public storage::MutableStore {
 public:
  WatchedStore() : inner_(*storage::LocalMutableStore::open({})) {}

  // The count goes up before the failure switch is looked at, so a refused read is counted as
  // well.
  asio::awaitable<storage::StoreResult<storage::MutableValue>> get(storage::PartitionId partition,
                                                                   storage::KeyHash key, uint32_t type) override {
    ++gets;
    if (fail_gets) co_return std::unexpected(storage::store_error("reads switched off"));
    co_return inner_->get_now(partition, key, type);
  }
  asio::awaitable<storage::StoreResult<void>> store(storage::PartitionId partition, storage::KeyHash key,
                                                    uint32_t type, storage::MutableValue value) override {
    ++stores;
    // The store being made is already counted here: with a limit of 2 the first two go through and
    // the third is refused (3 > 2), while 0 refuses every store. A negative limit turns the switch
    // off.
    if (fail_stores_from >= 0 && stores > fail_stores_from) {
      co_return std::unexpected(storage::store_error("writes switched off"));
    }
    // Counts the stores that reach the inner store once a flush has succeeded. A migration that
    // flushed first and stored afterwards would show up here.
    if (flushed) ++stores_after_flush;
    co_return inner_->store_now(partition, key, type, value);
  }
  asio::awaitable<storage::StoreResult<storage::MutableValue>> compare_and_swap(storage::PartitionId partition,
                                                                                storage::KeyHash key,
                                                                                storage::MutableValue expected,
                                                                                storage::MutableValue value,
                                                                                uint32_t type) override {
    // Passed straight on, neither counted nor refused, so stores and fail_stores_from speak of
    // plain stores alone.
    co_return inner_->compare_and_swap_now(partition, key, expected, value, type);
  }
  asio::awaitable<storage::StoreResult<storage::MutableListing>> list(storage::PartitionId partition,
                                                                      uint32_t type) override {
    co_return co_await inner_->list(partition, type);
  }
  asio::awaitable<storage::StoreResult<void>> flush(bool sync) override {
    ++flushes;
    // The sync flag is noted even for a flush that then fails, whereas flushed is set only by one
    // that succeeds.
    durable = sync;
    if (fail_flush) co_return std::unexpected(storage::store_error("disk full"));
    flushed = true;
    co_return storage::StoreResult<void>{};
  }

  // The raw value of an anchor of `instance` in `repository`; zero when unset.
  storage::MutableValue raw(const base::Id16& repository, const base::Id16& instance, std::string_view name) {
    // Reads the inner store directly, so the look is not counted and still works with fail_gets
    // set. The key is built from the anchor's name and the instance, and the repository serves as
    // the partition.
    auto key = repository_store_key(kStoreKeyNamespace, name, instance);
    return inner_->get_now(repository.bytes, key.hash, key.key_type()).value_or(storage::MutableValue{});
  }

  std::atomic<int> gets{0}, stores{0}, flushes{0}, stores_after_flush{0};
  bool fail_gets = false, fail_flush = false, durable = false, flushed = false;
  int fail_stores_from = -1;  // stores after this many fail

 private:
  std::shared_ptr<storage::LocalMutableStore> inner_;
};

constexpr uint8_t kRepository = 0x5A;
constexpr uint8_t kInstance = 0x11;

// A temporary working tree with its repository directory, plus one key-value store shared by all
// contexts made here. What a writing context stores is therefore visible to a reading context
// built later.
struct Fixture {
  TempDir dir;
  std::shared_ptr<WatchedStore> store = std::make_shared<WatchedStore>();

  // Members are initialized before the body runs, so repository_dir() can already use both dir and
  // default_dir_.
  explicit Fixture(bool default_dir = true) : default_dir_(default_dir) {
    std::filesystem::create_directories(repository_dir());
  }

  std::filesystem::path repository_dir() const { return dir.path() / (default_dir_ ? ".vesk" : ".zub"); }

  // A context of instance `instance`; `writable` gives it a write token.
  RepositoryRef context(bool writable = false, uint8_t instance = kInstance, bool with_root = true) {
    // Each context gets a content store of its own; only the key-value store carries anchors from
    // one context to the next.
    auto built = new_repository_context(with_root ? std::optional(dir.path()) : std::nullopt,
                                        std::make_shared<storage::testing::MemoryStore>(), store,
                                        id_of(kRepository), id_of(instance), connection_state::Offline{}, nullptr,
                                        default_dir_);
    if (writable) built = with_write_token(std::move(built), run(acquire_write_token(dir.path())));
    return std::make_shared<RepositoryContext>(std::move(built));
  }

  // A legacy anchor file: `size` bytes, the address filled with `address` and the branch with `branch`.
  void legacy(const std::string& name, uint8_t address, uint8_t branch, size_t size = 48) {
    // The layout is 32 address bytes, 16 branch bytes and a 26-byte trailer, cut to size at the
    // end. A size of 48 drops the whole trailer, 60 keeps 12 bytes of it, and 47 loses the last
    // branch byte. Sizes above 74 would be padded with zeros.
    std::string bytes(32, static_cast<char>(address));
    bytes.append(16, static_cast<char>(branch));
    bytes.append("trailing bytes are ignored");
    bytes.resize(size);
    dir.write((default_dir_ ? ".vesk/" : ".zub/") + name, bytes);
  }
  bool has_file(const std::string& name) const { return std::filesystem::exists(repository_dir() / name); }

 private:
  bool default_dir_;
};

// Gives an empty text for a success, so it can be streamed into an assertion message whatever the
// outcome.
template <class T>
std::string failure_text(const AccessResult<T>& result) {
  return result ? std::string() : error_set::traced_to_string(result.error());
}

// A success also comes out as Internal, so a test that expects Internal has to check the result
// itself or its error text as well.
template <class T>
error_set::ErrorKind failure_kind(const AccessResult<T>& result) {
  return result ? error_set::ErrorKind::Internal : result.error().inner.kind();
}

// The branch decides the source: if it is stored, the store wins even without an address; if it is
// not, address and branch both come from the file.
TEST(Anchors, CurrentAnchorTakesTheStoredBranchElseTheLegacyFile) {
  struct Case {
    const char* name;
    std::optional<uint8_t> stored_address, stored_branch;
    std::optional<size_t> file_size;  // a legacy "current" file of that many bytes (address 0xC1, branch 0xC2)
    bool fail_reads;
    std::optional<Anchor> expected;  // none: fails with "anchor branch is missing"
    bool logged;
  };
  const Anchor from_file{address_of(0xC1), id_of(0xC2)};
  // In the third row the stored address 0xA1 is dropped and the file supplies 0xC1 with 0xC2, so
  // an address from one source is not paired with a branch from the other. A branch stored alone
  // gives a zero address. A 47-byte file counts as no file, which leaves the branch missing.
  const Case cases[] = {
      {"both stored", 0xA1, 0xB1, 48, false, Anchor{address_of(0xA1), id_of(0xB1)}, false},
      {"branch without address", std::nullopt, 0xB1, 48, false, Anchor{{}, id_of(0xB1)}, false},
      {"address without branch: the file wins", 0xA1, std::nullopt, 48, false, from_file, true},
      {"a longer file", std::nullopt, std::nullopt, 60, false, from_file, true},
      {"address without branch and no file", 0xA1, std::nullopt, std::nullopt, false, std::nullopt, false},
      {"a short file", std::nullopt, std::nullopt, 47, false, std::nullopt, false},
      {"failed reads count as absent", 0xA1, 0xB1, 48, true, from_file, true},
  };
  for (const Case& c : cases) {
    Fixture fx;
    auto writer = fx.context(true);
    if (c.stored_address) {
      ASSERT_TRUE(run(store_current_anchor(writer, address_of(*c.stored_address))));
    }
    if (c.stored_branch) {
      ASSERT_TRUE(run(store_current_anchor_branch(writer, id_of(*c.stored_branch))));
    }
    if (c.file_size) fx.legacy("current", 0xC1, 0xC2, *c.file_size);
    // Switched on after the setup, so the values really are in the store and only the load under
    // test fails to read them.
    fx.store->fail_gets = c.fail_reads;
    LogCapture log;
    // The loading context has no write token; reading anchors does not need one.
    auto anchor = run(load_current_anchor(fx.context()));
    if (c.expected) {
      ASSERT_TRUE(anchor) << c.name << ": " << failure_text(anchor);
      EXPECT_EQ(*anchor, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(anchor) << c.name;
      EXPECT_EQ(failure_kind(anchor), error_set::ErrorKind::Internal) << c.name;
      EXPECT_THAT(failure_text(anchor), HasSubstr("anchor branch is missing")) << c.name;
    }
    // The message belongs to a load that the file answered. The 47-byte file was there too but
    // gave no anchor, so nothing is logged for it.
    EXPECT_EQ(log.contains("Loaded current anchor from legacy file (mutable store keys absent)"), c.logged) << c.name;
  }
}

// Here the address alone decides, and the branch bytes of the file (0xC2) play no part. Having no
// usable source is a valid answer, not an error as it is for the current anchor.
TEST(Anchors, StagedAnchorTakesTheStoredAddressElseTheLegacyFile) {
  struct Case {
    const char* name;
    std::optional<uint8_t> stored;  // 0: stored as all zero, which clears it
    std::optional<std::pair<uint8_t, size_t>> file;  // address fill and size of a legacy "staged" file
    std::optional<uint8_t> expected;
    bool logged;
  };
  // A stored zero address counts as absent, so after clearing, the file's 0xC1 shows through
  // again. A zero address in the file means nothing staged and is not logged as loaded from the
  // file.
  const Case cases[] = {
      {"stored", 0xA1, std::pair<uint8_t, size_t>{0xC1, 48}, 0xA1, false},
      {"file", std::nullopt, std::pair<uint8_t, size_t>{0xC1, 48}, 0xC1, true},
      {"cleared: the file again", 0, std::pair<uint8_t, size_t>{0xC1, 48}, 0xC1, true},
      {"zero address in the file", std::nullopt, std::pair<uint8_t, size_t>{0, 48}, std::nullopt, false},
      {"short file", std::nullopt, std::pair<uint8_t, size_t>{0xC1, 47}, std::nullopt, false},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Fixture fx;
    if (c.stored) {
      ASSERT_TRUE(run(store_staged_anchor(fx.context(true), address_of(*c.stored))));
    }
    if (c.file) fx.legacy("staged", c.file->first, 0xC2, c.file->second);
    LogCapture log;
    auto staged = run(load_staged_anchor(fx.context()));
    // The outer result tells whether the load failed, the inner optional whether something is
    // staged. No row may fail, not even the one with a short file.
    ASSERT_TRUE(staged) << c.name << ": " << failure_text(staged);
    EXPECT_EQ(staged->has_value(), c.expected.has_value()) << c.name;
    // The check above does not end the test on a mismatch, so the inner optional is tested again
    // before it is dereferenced.
    if (c.expected && *staged) {
      EXPECT_EQ(**staged, address_of(*c.expected)) << c.name;
    }
    EXPECT_EQ(log.contains("Loaded staged anchor from legacy file (mutable store key absent)"), c.logged) << c.name;
  }
}

// The fixture creates only the .zub directory here, so both anchors can come from nowhere else.
TEST(Anchors, LegacyFilesLieInTheRepositoryDirectoryInUse) {
  Fixture fx(false);
  fx.legacy("current", 0xC1, 0xC2);
  fx.legacy("staged", 0xD1, 0xD2);
  auto anchor = run(load_current_anchor(fx.context()));
  ASSERT_TRUE(anchor) << failure_text(anchor);
  EXPECT_EQ(*anchor, (Anchor{address_of(0xC1), id_of(0xC2)}));
  auto staged = run(load_staged_anchor(fx.context()));
  ASSERT_TRUE(staged && *staged);
  EXPECT_EQ(**staged, address_of(0xD1));
}

// Nothing is stored, so both loads turn to the legacy file, and without a root there is no place
// to look for it. That is reported as invalid arguments, not as a missing branch or as nothing
// staged.
TEST(Anchors, TheLegacyFileNeedsAWorkingTreeRoot) {
  Fixture fx;
  auto rootless = fx.context(false, kInstance, false);
  auto current = run(load_current_anchor(rootless));
  auto staged = run(load_staged_anchor(rootless));
  for (const std::string& text : {failure_text(current), failure_text(staged)}) {
    EXPECT_EQ(text, "invalid arguments: repository context has no working-tree path");
  }
  EXPECT_EQ(failure_kind(current), error_set::ErrorKind::InvalidArguments);
  EXPECT_EQ(failure_kind(staged), error_set::ErrorKind::InvalidArguments);
}

// Checks the raw bytes under each key, since a round trip through the load functions would not
// notice a changed key name or padding.
TEST(Anchors, StoredValuesAreTheAddressesAndThePaddedBranch) {
  Fixture fx;
  auto writer = fx.context(true);
  ASSERT_TRUE(run(store_current_anchor(writer, address_of(0xA1))));
  ASSERT_TRUE(run(store_current_anchor_branch(writer, id_of(0xB1))));
  ASSERT_TRUE(run(store_staged_anchor(writer, address_of(0xA2))));
  const base::Id16 repository = id_of(kRepository), instance = id_of(kInstance);
  EXPECT_EQ(fx.store->raw(repository, instance, "anchor-current"), address_of(0xA1).bytes);
  EXPECT_EQ(fx.store->raw(repository, instance, "anchor-staged"), address_of(0xA2).bytes);
  // The braces zero the whole value and the fill covers its first 16 bytes, so the branch id comes
  // first and the rest must be zero.
  storage::MutableValue branch{};
  std::fill_n(branch.begin(), 16, 0xB1);
  EXPECT_EQ(fx.store->raw(repository, instance, "anchor-current-branch"), branch);
  // Storing an anchor does not flush by itself; in these tests the flush belongs to the migration.
  EXPECT_EQ(fx.store->flushes, 0);
}

TEST(Anchors, WritesNeedWriteAccessAndReportStoreFailures) {
  Fixture fx;
  auto reader = fx.context();
  auto results = {run(store_current_anchor(reader, address_of(1))),
                  run(store_current_anchor_branch(reader, id_of(1))), run(store_staged_anchor(reader, address_of(1)))};
  for (const auto& result : results) {
    EXPECT_EQ(failure_kind(result), error_set::ErrorKind::WriteRequired);
    EXPECT_EQ(failure_text(result), "Operation requires write access");
  }
  // Write access is checked before the store is touched, so not even an attempt is counted.
  EXPECT_EQ(fx.store->stores, 0);

  // Has to be set before the array below, because its initializers are what run the three writes.
  fx.store->fail_stores_from = 0;
  auto writer = fx.context(true);
  const std::pair<AccessResult<void>, const char*> failures[] = {
      {run(store_current_anchor(writer, address_of(1))), "failed to store current anchor"},
      {run(store_current_anchor_branch(writer, id_of(1))), "failed to store current anchor branch"},
      {run(store_staged_anchor(writer, address_of(1))), "failed to store staged anchor"}};
  for (const auto& [result, message] : failures) {
    EXPECT_EQ(failure_kind(result), error_set::ErrorKind::Internal) << message;
    // The text tells the three writes apart, and it also catches a write that succeeded, whose
    // text would be empty.
    EXPECT_THAT(failure_text(result), HasSubstr(message));
  }
}

// Both instances use the same store and the same repository id, so the instance in the key is all
// that separates them. The second one stored no address and must see zero, not the 0xA1 of the
// first.
TEST(Anchors, InstancesSharingAStoreKeepTheirOwnAnchors) {
  Fixture fx;
  ASSERT_TRUE(run(store_current_anchor(fx.context(true, 1), address_of(0xA1))));
  ASSERT_TRUE(run(store_current_anchor_branch(fx.context(true, 1), id_of(0xB1))));
  ASSERT_TRUE(run(store_current_anchor_branch(fx.context(true, 2), id_of(0xB2))));
  auto first = run(load_current_anchor(fx.context(false, 1)));
  auto second = run(load_current_anchor(fx.context(false, 2)));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (Anchor{address_of(0xA1), id_of(0xB1)}));
  EXPECT_EQ(*second, (Anchor{{}, id_of(0xB2)}));
}

TEST(Anchors, TheStateLoaderReadsThroughTheContext) {
  Fixture fx;
  auto repository = std::make_shared<testing::MemoryRepository>();
  // The same object serves both loads below, so the second one must look at the store again and
  // not repeat the first answer.
  RepositoryAnchors anchors(fx.context());
  // With neither a stored branch nor a legacy file the current anchor cannot be loaded, and the
  // state loader passes that on as an error of its own.
  auto missing = run(load_current_and_staged_states(anchors, *repository));
  ASSERT_FALSE(missing);
  EXPECT_THAT(error_set::traced_to_string(missing.error()), HasSubstr("Failed to deserialize anchor"));

  // A branch without an address is enough: the zero address stands for the empty state, so the
  // load succeeds without reading the repository.
  ASSERT_TRUE(run(store_current_anchor_branch(fx.context(true), id_of(0xB1))));
  auto states = run(load_current_and_staged_states(anchors, *repository));
  ASSERT_TRUE(states);
  EXPECT_FALSE(states->staged.has_value());
  EXPECT_EQ(repository->reads(), 0u);  // the empty state is not read
}

// The order matters: store both anchors, flush, then remove the files. Removing a file before its
// values are on disk could lose the anchor in a crash.
TEST(AnchorMigration, MovesBothFilesIntoTheStoreAndRemovesThemOnceFlushed) {
  Fixture fx;
  fx.legacy("current", 0xC1, 0xC2);
  fx.legacy("staged", 0xD1, 0xD2);
  LogCapture log;
  auto migrated = run(migrate_legacy_anchors(fx.context(true)));
  ASSERT_TRUE(migrated) << failure_text(migrated);
  EXPECT_FALSE(fx.has_file("current"));
  EXPECT_FALSE(fx.has_file("staged"));
  // One synchronous flush covers both anchors, and no store may follow it, as that value would not
  // be covered when its file goes.
  EXPECT_EQ(fx.store->flushes, 1);
  EXPECT_TRUE(fx.store->durable);
  EXPECT_EQ(fx.store->stores_after_flush, 0);
  EXPECT_TRUE(log.contains("Migrated file-based current anchor to mutable store"));
  EXPECT_TRUE(log.contains("Migrated file-based staged anchor to mutable store"));

  // The files are gone by now, so these values can only come from the store.
  auto anchor = run(load_current_anchor(fx.context()));
  auto staged = run(load_staged_anchor(fx.context()));
  ASSERT_TRUE(anchor && staged && *staged);
  EXPECT_EQ(*anchor, (Anchor{address_of(0xC1), id_of(0xC2)}));
  EXPECT_EQ(**staged, address_of(0xD1));
}

// A current anchor that cannot be moved fails the migration, while a staged one that cannot be
// moved only logs a warning. Either way the file of an anchor that was not moved stays.
TEST(AnchorMigration, KeepsEveryFileItCouldNotMove) {
  struct Case {
    const char* name;
    size_t current_size, staged_size;  // 0: no such file
    int fail_stores_from;
    bool fail_flush;
    const char* error;  // empty: the migration succeeds
    bool current_left, staged_left;
    const char* warning;
  };
  // The current anchor takes two stores, branch and address, so a limit of 2 lets it through and
  // refuses the staged one, the third. With a limit of 0 the first attempt fails, and the error
  // names the branch. An unreadable current file stops the migration before the staged file, which
  // stays although it is valid. A failed flush keeps both files.
  const Case cases[] = {
      {"unreadable current", 47, 48, -1, false, "Failed to deserialize repository anchor", true, true, ""},
      {"current not stored", 48, 0, 0, false, "failed to store current anchor branch", true, false, ""},
      {"unreadable staged", 48, 47, -1, false, "", false, true,
       "Failed to read file-based staged anchor for migration: failed to fill whole buffer"},
      {"staged not stored", 48, 48, 2, false, "", false, true, "Failed to migrate staged anchor revision: "},
      {"flush fails", 48, 48, -1, true, "Failed to flush stores to disk", true, true, ""},
  };
  for (const Case& c : cases) {
    Fixture fx;
    if (c.current_size) fx.legacy("current", 0xC1, 0xC2, c.current_size);
    if (c.staged_size) fx.legacy("staged", 0xD1, 0xD2, c.staged_size);
    fx.store->fail_stores_from = c.fail_stores_from;
    fx.store->fail_flush = c.fail_flush;
    LogCapture log;
    auto migrated = run(migrate_legacy_anchors(fx.context(true)));
    // An empty text means that success is expected, so testing its first character picks the
    // branch.
    if (*c.error) {
      ASSERT_FALSE(migrated) << c.name;
      EXPECT_THAT(failure_text(migrated), HasSubstr(c.error)) << c.name;
    } else {
      EXPECT_TRUE(migrated) << c.name << ": " << failure_text(migrated);
    }
    EXPECT_EQ(fx.has_file("current"), c.current_left) << c.name;
    EXPECT_EQ(fx.has_file("staged"), c.staged_left) << c.name;
    if (*c.warning) {
      EXPECT_TRUE(log.contains(c.warning)) << c.name;
    }
  }
}

// With no files there is nothing to make durable, so no flush is made. Without write access the
// migration still reports success but leaves the file, which the load functions can go on reading.
TEST(AnchorMigration, DoesNothingWithoutFilesOrWithoutWriteAccess) {
  Fixture fx;
  ASSERT_TRUE(run(migrate_legacy_anchors(fx.context(true))));
  EXPECT_EQ(fx.store->flushes, 0);

  fx.legacy("current", 0xC1, 0xC2);
  ASSERT_TRUE(run(migrate_legacy_anchors(fx.context())));
  EXPECT_TRUE(fx.has_file("current"));
  EXPECT_EQ(fx.store->stores, 0);
  EXPECT_EQ(fx.store->flushes, 0);
}

}  // namespace
}  // namespace vesk::revision
