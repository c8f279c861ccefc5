// Opening a working tree's repository: which directory and files it reads, how contexts of one
// repository share their lock and stores, what the access modes change, and where the identity
// comes from.
#include "revision/repository/open_repository.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "revision/repository/repository_config_file.h"
#include "revision/repository/repository_stores.h"
#include "revision/scan/tree_preload.h"
#include "error_set/boundary/transport_errors.h"
#include "storage/local/fan_out.h"
#include "storage/local/mutable_bucket.h"
#include "repository_fixture.h"
#include "../util/log_capture.h"
#include "../util/plain_call.h"
#include "../util/result_text.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using testing::display;
using testing::id_of;
using testing::run;
using testing::TempDir;

std::string id_bytes(const base::Id16& id) { return std::string(id.bytes.begin(), id.bytes.end()); }

// A working tree whose repository directory holds an id and an instance file.
void make_repository(const TempDir& tree, const char* directory = ".vesk", bool with_instance = true) {
  tree.write(std::string(directory) + "/id", id_bytes(id_of(0x42)));
  if (with_instance) tree.write(std::string(directory) + "/instance", id_bytes(id_of(0x17)));
}

Result<RepositoryRef, error_set::CallError> open(const TempDir& tree, RepositoryAccess access,
                                                 std::optional<WriteToken> token = std::nullopt) {
  const testing::PlainCallScope call;
  return run(open_repository(std::move(token), tree.path(), access));
}

// Only a running call says which identity, connection and stores an open takes.
TEST(OpenRepository, AnOpenOutsideACallFails) {
  TempDir tree;
  make_repository(tree);
  for (const RepositoryAccess access : {RepositoryAccess::NoDiskAccess, RepositoryAccess::Read, RepositoryAccess::Write}) {
    auto opened = run(open_repository(std::nullopt, tree.path(), access));
    ASSERT_FALSE(opened) << int(access);
    EXPECT_NE(display(opened).find("ExecutionContext not set on VESK_CONTEXT"), std::string::npos) << display(opened);
  }
  EXPECT_TRUE(open(tree, RepositoryAccess::Read)) << "the same open inside a call";
}

TEST(OpenRepository, ReadsTheIdsOfThePreferredDirectoryAndSharesLockAndStores) {
  TempDir tree;
  make_repository(tree, ".vesk");
  make_repository(tree, ".zub");
  tree.write(".vesk/id", id_bytes(id_of(0x99)));

  auto first = open(tree, RepositoryAccess::Read);
  ASSERT_TRUE(first) << display(first);
  auto second = open(tree, RepositoryAccess::Read);
  ASSERT_TRUE(second) << display(second);
  const RepositoryRef& context = *first;
  EXPECT_FALSE(context->uses_default_dir());
  EXPECT_EQ(context->repository_id(), id_of(0x42));
  EXPECT_EQ(context->instance_id(), id_of(0x17));
  EXPECT_EQ(context->working_tree_root(), tree.path());
  ASSERT_NE(context->repository_lock(), nullptr);
  EXPECT_EQ(context->repository_lock(), (*second)->repository_lock());
  EXPECT_EQ(context->immutable_store(), (*second)->immutable_store());
  EXPECT_EQ(context->mutable_store(), (*second)->mutable_store());
  EXPECT_TRUE(fs::exists(tree / ".zub/lock"));
  EXPECT_TRUE(fs::is_directory(tree / ".zub/mutable"));
  EXPECT_FALSE(fs::exists(tree / ".vesk/lock"));
  EXPECT_NE(context->ignore_filter(), nullptr);
}

// The hook an opening runs once its stores are open is given the repository's key-value store, and
// the opened context carries the preload signal it returns, which a scan of the whole tree then
// waits for instead of loading the store's records again; without a hook the context carries none.
TEST(OpenRepository, TheContextCarriesThePreloadSignalOfTheStoresOpenedHook) {
  TempDir tree;
  make_repository(tree);
  for (const bool hooked : {false, true}) {
    SCOPED_TRACE(hooked ? "with the hook" : "without a hook");
    auto signal = std::make_shared<MtimesLoaded>();
    MutableStoreHandle given;
    StoresOpenedHook hook;
    if (hooked) {
      hook = [&given, signal](const MutableStoreHandle& store) {
        given = store;
        return signal;
      };
    }
    const testing::PlainCallScope call;
    auto opened = run(open_repository(std::nullopt, tree.path(), RepositoryAccess::Read, std::nullopt, hook));
    ASSERT_TRUE(opened) << display(opened);
    EXPECT_EQ((*opened)->mtimes_preload(), hooked ? signal : nullptr);
    EXPECT_EQ(given, hooked ? (*opened)->mutable_store() : nullptr);
  }
}

TEST(OpenRepository, AfterTheLastContextIsGoneTheNextOpenLocksAnew) {
  TempDir tree;
  make_repository(tree);
  std::weak_ptr<base::LockFileGuard> old_lock;
  {
    auto opened = open(tree, RepositoryAccess::Write);
    ASSERT_TRUE(opened) << display(opened);
    old_lock = (*opened)->repository_lock();
  }
  EXPECT_TRUE(old_lock.expired());
  auto again = open(tree, RepositoryAccess::Write);
  ASSERT_TRUE(again) << display(again);
  EXPECT_NE((*again)->repository_lock(), nullptr);
}

TEST(OpenRepository, Failures) {
  struct Case {
    const char* name;
    std::string id;
    bool instance;
    RepositoryAccess access;
    const char* message;
  };
  const Case cases[] = {
      {"no id file", "", true, RepositoryAccess::Read, "Repository not found"},
      {"short id file", "short", true, RepositoryAccess::Read, "Repository not found"},
      {"no instance without disk access", id_bytes(id_of(1)), false, RepositoryAccess::NoDiskAccess,
       "Repository requires migration, open with disk access first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    fs::create_directory(tree / ".vesk");
    if (!c.id.empty()) tree.write(".vesk/id", c.id);
    if (c.instance) tree.write(".vesk/instance", id_bytes(id_of(2)));
    auto opened = open(tree, c.access);
    ASSERT_FALSE(opened);
    EXPECT_EQ(display(opened), c.message);
  }

  TempDir bad_config;
  make_repository(bad_config);
  bad_config.write(".vesk/config.toml", "remote_url = 5\n");
  EXPECT_FALSE(open(bad_config, RepositoryAccess::Read));
}

TEST(OpenRepository, WithoutDiskAccessNothingIsLockedAndTheStoresAreFresh) {
  TempDir tree;
  make_repository(tree);
  auto disk = open(tree, RepositoryAccess::Read);
  ASSERT_TRUE(disk) << display(disk);
  auto memory = open(tree, RepositoryAccess::NoDiskAccess);
  ASSERT_TRUE(memory) << display(memory);
  EXPECT_EQ((*memory)->repository_lock(), nullptr);
  EXPECT_NE((*memory)->immutable_store(), (*disk)->immutable_store());
  EXPECT_NE((*memory)->mutable_store(), (*disk)->mutable_store());
  EXPECT_EQ((*memory)->instance_id(), id_of(0x17));
}

TEST(OpenRepository, TheFileSectionSetsDirectWritesAndTheRemoteSlotFollowsTheConfiguration) {
  TempDir tree;
  make_repository(tree);
  tree.write(".vesk/config.toml", "[file]\ndirect_write = true\n");
  auto opened = open(tree, RepositoryAccess::Read);
  ASSERT_TRUE(opened) << display(opened);
  EXPECT_TRUE((*opened)->direct_write());
  EXPECT_FALSE((*opened)->direct_io());
  EXPECT_TRUE((*opened)->call_option_flag());
  auto outcome = run(get_remote_connection(**opened));
  EXPECT_TRUE(testing::is_kind(outcome, error_set::ErrorKind::NoRemote));
}

// With a remote and no identity configured, the connection's remembered identity is used; it is
// saved to the configuration only when the repository is opened for writing.
TEST(OpenRepository, AnIdentityLearnedFromTheConnectionIsSavedOnlyForWrites) {
  auto connection = std::make_shared<testing::RecordingConnection>(ConnectionTarget{"vesk://server", "learned", 0});
  // Named parameters: g++ 12 copies unnamed by-value parameters of coroutine lambdas bytewise.
  set_connection_opener([connection](ConnectionTarget target, base::Id16) -> storage::Task<ConnectOutcome> {
    EXPECT_TRUE(target.identity.empty());
    co_return connection;
  });
  testing::ScriptedConnectJob job([connection](ConnectRequest request) -> storage::Task<ConnectOutcome> {
    (void)request;
    co_return connection;
  });
  for (RepositoryAccess access : {RepositoryAccess::Read, RepositoryAccess::Write}) {
    TempDir tree;
    make_repository(tree);
    tree.write(".vesk/config.toml", "remote_url = \"vesk://server\"\n");
    testing::LogCapture logs;
    auto opened = open(tree, access);
    ASSERT_TRUE(opened) << display(opened);
    EXPECT_TRUE(logs.contains("Using cached auth identity: learned"));
    auto saved = read_repository_config_file(tree / ".vesk/config.toml");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->identity, access == RepositoryAccess::Write ? std::optional<std::string>("learned") : std::nullopt);
    auto outcome = run(get_remote_connection(**opened));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(job.requests.empty());
    EXPECT_EQ(job.requests.back().identity, "learned");
  }
  set_connection_opener(nullptr);

  // A configured identity wins and no connection is opened for it.
  TempDir configured;
  make_repository(configured);
  configured.write(".vesk/config.toml", "identity = \"me\"\n");
  testing::LogCapture logs;
  auto opened = open(configured, RepositoryAccess::Write);
  ASSERT_TRUE(opened) << display(opened);
  EXPECT_TRUE(logs.contains("Using repository config identity: me"));
}

const storage::KeyHash kFirstFormatKey = [] {
  storage::KeyHash k{};
  k.fill(0x33);
  return k;
}();
const storage::MutableValue kFirstFormatValue = base::address32_from_u64(1700000000123).bytes;

// A repository whose key-value store is of the first format (an index but no version file).
void make_first_format_repository(TempDir& tree) {
  make_repository(tree);
  tree.write(".vesk/config.toml", "remote_url = \"vesk://server\"\n");
  const fs::path root = tree / ".vesk/mutable";
  fs::create_directories(storage::group_directory(root, kFirstFormatKey[0]));
  storage::MutableBucket bucket;
  bucket.entries.push_back(storage::MutableEntry{id_of(0x42).bytes, kFirstFormatKey, kFirstFormatValue});
  bucket.index = {0};
  ASSERT_TRUE(storage::write_mutable_bucket_file(
      bucket, 1, storage::bucket_file_path(root, kFirstFormatKey[0], kFirstFormatKey[1]), false));
}

// A key-value store of the first format is converted on open when the server can be reached, and
// refused while it cannot.
TEST(OpenRepository, AKeyValueStoreOfTheFirstFormatIsConvertedOnlyWithAConnection) {
  const storage::KeyHash key = kFirstFormatKey;
  const storage::MutableValue timestamp = kFirstFormatValue;
  auto first_format_tree = [](TempDir& tree) { make_first_format_repository(tree); };

  {
    TempDir tree;
    first_format_tree(tree);
    testing::ScriptedConnectJob job([](ConnectRequest request) -> storage::Task<ConnectOutcome> {
      (void)request;
      co_return std::unexpected(error_set::new_transport_internal_error("unreachable"));
    });
    auto refused = open(tree, RepositoryAccess::Write);
    ASSERT_FALSE(refused);
    EXPECT_NE(display(refused).find("Unable to upgrade local store to current client, need a connection to server"),
              std::string::npos)
        << display(refused);
    EXPECT_EQ(testing::read_file(tree / ".vesk/mutable/version"), std::string("\x01\0\0\0", 4));
  }

  TempDir tree;
  first_format_tree(tree);
  auto connection = std::make_shared<testing::RecordingConnection>(ConnectionTarget{"vesk://server", "", 0});
  testing::ScriptedConnectJob job([connection](ConnectRequest request) -> storage::Task<ConnectOutcome> {
    (void)request;
    co_return connection;
  });
  testing::LogCapture logs;
  auto opened = open(tree, RepositoryAccess::Write);
  ASSERT_TRUE(opened) << display(opened);
  EXPECT_TRUE(logs.contains("Upgraded local mutable store"));
  EXPECT_EQ(testing::read_file(tree / ".vesk/mutable/version"), std::string("\x02\0\0\0", 4));
  auto value = run((*opened)->mutable_store()->get(id_of(0x42).bytes, key,
                                                   static_cast<uint32_t>(storage::StorePartition::Untyped)));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, timestamp);
}

// After the conversion the configuration follows the server and identity the connection reached;
// only an open for writing saves it.
TEST(OpenRepository, AConvertedStoreTakesTheConnectionsAddressAndIdentityIntoTheConfiguration) {
  using Text = std::optional<std::string>;
  struct Case {
    ConnectionTarget reached;
    RepositoryAccess access;
    Text remote_url;
    Text identity;
  };
  const std::vector<Case> cases = {
      {{"vesk://moved", "someone", 0}, RepositoryAccess::Write, "vesk://moved", "someone"},
      {{"vesk://moved", "someone", 0}, RepositoryAccess::Read, "vesk://server", std::nullopt},
      {{"vesk://server", "", 0}, RepositoryAccess::Write, "vesk://server", std::nullopt},
      {{"", "someone", 0}, RepositoryAccess::Write, "vesk://server", "someone"},
  };
  for (const Case& c : cases) {
    TempDir tree;
    make_first_format_repository(tree);
    auto connection = std::make_shared<testing::RecordingConnection>(c.reached);
    testing::ScriptedConnectJob job([connection](ConnectRequest request) -> storage::Task<ConnectOutcome> {
      (void)request;
      co_return connection;
    });
    auto opened = open(tree, c.access);
    ASSERT_TRUE(opened) << display(opened);
    auto saved = read_repository_config_file(tree / ".vesk/config.toml");
    ASSERT_TRUE(saved) << c.reached.remote_url;
    EXPECT_EQ(saved->remote_url, c.remote_url) << c.reached.remote_url << " " << int(c.access);
    EXPECT_EQ(saved->identity, c.identity) << c.reached.remote_url << " " << int(c.access);
  }
}

// A working copy without an instance file gets one; once registered (an open with a write token), a
// lost file is recovered from the registration at the same path.
TEST(OpenRepository, AMissingInstanceIdIsMadeOnceAndRecoveredByPath) {
  TempDir tree;
  make_repository(tree, ".vesk", false);
  base::Id16 made;
  {
    auto token = run(acquire_write_token(tree.path()));
    testing::LogCapture logs;
    auto opened = open(tree, RepositoryAccess::Write, token);
    ASSERT_TRUE(opened) << display(opened);
    made = (*opened)->instance_id();
    EXPECT_NE(made, base::Id16{});
    EXPECT_TRUE(logs.contains("No matching instance found, generating new instance ID"));
    EXPECT_EQ(testing::read_file(tree / ".vesk/instance"), id_bytes(made));
    // The registration reaches the disk when the stores are flushed, as at the end of every call.
    auto flushed = run(flush_repository_stores((*opened)->immutable_store(), (*opened)->mutable_store(), true));
    ASSERT_TRUE(flushed) << display(flushed);
  }
  auto again = open(tree, RepositoryAccess::Read);
  ASSERT_TRUE(again) << display(again);
  EXPECT_EQ((*again)->instance_id(), made);
  again->reset();

  fs::remove(tree / ".vesk/instance");
  testing::LogCapture logs;
  auto recovered = open(tree, RepositoryAccess::Read);
  ASSERT_TRUE(recovered) << display(recovered);
  EXPECT_EQ((*recovered)->instance_id(), made);
  EXPECT_TRUE(logs.contains("from path match"));
}

// Repositories configured for one shared store get its store objects; one that still has its own
// key-value store is refused rather than silently leaving its references behind.
TEST(OpenRepository, RepositoriesOfOneSharedStoreShareItsStores) {
  TempDir stores;
  stores.write("host_4000_team/shared_store/shared_store.toml", "remote_url = \"vesk://host:4000/team\"\n");
  const std::string config = "remote_url = \"vesk://host:4000/team\"\n[shared_store_to_use]\nuse_shared_store = true\n"
                             "shared_store_path = \"" + stores.path().string() + "\"\n";
  TempDir first_tree, second_tree, local_tree;
  for (const TempDir* tree : {&first_tree, &second_tree, &local_tree}) {
    make_repository(*tree);
    tree->write(".vesk/config.toml", config);
  }
  fs::create_directory(local_tree / ".vesk/mutable");

  auto first = open(first_tree, RepositoryAccess::Read);
  ASSERT_TRUE(first) << display(first);
  auto second = open(second_tree, RepositoryAccess::Read);
  ASSERT_TRUE(second) << display(second);
  EXPECT_EQ((*first)->immutable_store(), (*second)->immutable_store());
  EXPECT_EQ((*first)->mutable_store(), (*second)->mutable_store());
  EXPECT_NE((*first)->repository_lock(), (*second)->repository_lock());
  EXPECT_TRUE(fs::is_directory(stores / "host_4000_team/shared_store/mutable"));
  EXPECT_FALSE(fs::exists(first_tree / ".vesk/mutable"));

  auto local = open(local_tree, RepositoryAccess::Read);
  ASSERT_FALSE(local);
  EXPECT_EQ(display(local),
            "This repository has a local mutable store but is configured to use a shared store. Reclone the "
            "repository with `vesk clone --use-shared-store` to use the shared mutable store.");
}

// A configured shared store that is not there fails the open with the store's own error, and the
// trace says the open was reaching its shared store.
TEST(OpenRepository, AMissingSharedStoreFailsWithTheStepThatWasReachingIt) {
  TempDir nowhere, tree;
  make_repository(tree);
  tree.write(".vesk/config.toml", "remote_url = \"vesk://host:4000/team\"\n[shared_store_to_use]\n"
                                  "use_shared_store = true\nshared_store_path = \"" + nowhere.path().string() + "\"\n");
  auto opened = open(tree, RepositoryAccess::Read);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().inner.kind(), error_set::ErrorKind::SharedStoreNotFound) << display(opened);
  EXPECT_EQ(opened.error().trace.locations.back().context.view(), "Failed to access shared store");
}

// True once no open file holds the lock of the store directory `directory` (waiting a little: a
// store let go gives its lock back as its last user leaves).
bool store_lock_free(const fs::path& directory) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = ::open((directory / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The two stores open side by side. When one cannot be opened the open fails with that store's
// step, the content store's when both fail, and the store that did open is let go with its lock.
TEST(OpenRepository, AStoreThatCannotBeOpenedFailsTheOpenAndLetsTheOtherGo) {
  struct Case {
    const char* name;
    bool immutable_blocked;
    bool mutable_blocked;
    const char* step;
  };
  const Case cases[] = {
      {"content store", true, false, "opening immutable store"},
      {"key-value store", false, true, "opening mutable store"},
      {"both", true, true, "opening immutable store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    make_repository(tree);
    // A plain file where a store's directory belongs: its lock cannot be made.
    if (c.immutable_blocked) tree.write(".vesk/immutable", "");
    if (c.mutable_blocked) tree.write(".vesk/mutable", "");
    auto opened = open(tree, RepositoryAccess::Read);
    ASSERT_FALSE(opened);
    EXPECT_NE(display(opened).find(c.step), std::string::npos) << display(opened);
    if (!c.immutable_blocked) {
      EXPECT_TRUE(store_lock_free(tree / ".vesk/immutable"));
    }
    if (!c.mutable_blocked) {
      EXPECT_TRUE(store_lock_free(tree / ".vesk/mutable"));
    }
  }
}

}  // namespace
}  // namespace vesk::revision
