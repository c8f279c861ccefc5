// Creating a repository: what the working tree and the new stores hold afterwards, the refusal and
// the forced replacement of an existing repository directory, the repository names accepted, what
// goes to the server and in which order failures stop the creation, and the event the caller gets.
#include "revision/repository/create_repository.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "error_set/boundary/transport_errors.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/config/global_config.h"
#include "revision/repository/instance_registry.h"
#include "revision/repository/create_repository_sync.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/repository_config_file.h"
#include "revision/repository/repository_metadata.h"
#include "revision/util/hashing.h"
#include "revision/util/result_text.h"
#include "revision/util/run_task.h"
#include "revision/util/temp_dir.h"
#include "revision/util/trace_check.h"
#include "support/scoped_env.h"
#include "../util/plain_call.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::RepositoryCreateError;
using testing::display;
using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::trace_has;

// What one creation event said, with the texts copied into strings of its own.
struct CreatedEvent {
  base::Id16 id;
  std::string name;
  std::string root;
};
// Global because the event sender is a plain function without access to the fixture; SetUp empties
// it before each test.
std::vector<CreatedEvent> g_created;

// Reads the payload by its byte layout: the id at 0, the name at 16 and the root at 32, the latter
// two as pointer and length. Moving a field in the event structure breaks these offsets. Events of
// other types are ignored, since creation may send them too.
void record_event(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_REPOSITORY_CREATE) return;
  CreatedEvent seen;
  std::memcpy(seen.id.bytes.data(), event.data.bytes, 16);
  VeskCString text{};
  std::memcpy(&text, event.data.bytes + 16, sizeof text);
  seen.name.assign(text.ptr, text.len);
  // The length doesn't include the terminator, but a caller that treats the name as a C string
  // relies on it being there.
  EXPECT_EQ(text.ptr[text.len], '\0');
  std::memcpy(&text, event.data.bytes + 32, sizeof text);
  seen.root.assign(text.ptr, text.len);
  g_created.push_back(std::move(seen));
}

// A server that records what creation asks of it; each step fails when the test says so.
class FakeServer final : public RepositoryServer {
 public:
  std::string identity_text = "server-user";
  bool service_fails = false;
  bool create_fails = false;
  std::vector<NewServerRepository> created;
  // Each call adds its name before it can fail, so a refused step is listed as well, while
  // `created` holds accepted repositories only.
  std::vector<std::string> steps;

  std::string identity() const override { return identity_text; }
  asio::awaitable<storage::TransportResult<void>> connect_repository_service() override {
    steps.push_back("service");
    if (service_fails) co_return std::unexpected(error_set::new_transport_internal_error("service down"));
    co_return storage::TransportResult<void>{};
  }
  asio::awaitable<storage::TransportResult<void>> create_repository(NewServerRepository repository) override {
    steps.push_back("create");
    if (create_fails) co_return std::unexpected(error_set::new_transport_internal_error("refused"));
    created.push_back(std::move(repository));
    co_return storage::TransportResult<void>{};
  }
};

// The request builders describe a creation in root(), `create` runs it, and the tests then look at
// the disk, the stores, the fake server and g_created. root() itself isn't made in advance, so its
// absence after a failure is meaningful.
class CreateRepository : public ::testing::Test {
 protected:
  // Opening the new repository reads the running call's settings.
  const testing::PlainCallScope call;
  void SetUp() override {
    g_created.clear();
    base::set_call_event_sender(&record_event);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  fs::path root() const { return dir.path() / "tree"; }

  // A creation without a server: the URL field takes a bare repository name, and no open_server
  // callback is set.
  CreateRepositoryRequest local_request(std::string name = "project") const {
    CreateRepositoryRequest request;
    request.root = root();
    request.repository_url = std::move(name);
    request.local = true;
    return request;
  }

  // A creation that registers with the fake server. The callback holds `this` and reads `server`
  // and `connects` when it is called, so a test can change either after building the request, but
  // the request must not outlive the fixture.
  CreateRepositoryRequest remote_request(std::string url = "vesks://host:4000/team/project") {
    CreateRepositoryRequest request;
    request.root = root();
    request.repository_url = std::move(url);
    request.open_server =
        [this](ConnectionTarget target) -> asio::awaitable<storage::TransportResult<RepositoryServerRef>> {
      // Noted before the connection can fail, so `targets` lists attempts and an empty list means
      // that no connection was tried.
      targets.push_back(target);
      if (!connects) co_return std::unexpected(error_set::new_transport_internal_error("unreachable"));
      co_return server;
    };
    return request;
  }

  Result<RepositoryRef, RepositoryCreateError> create(CreateRepositoryRequest request) {
    return run(create_repository(std::move(request)));
  }

  TempDir dir;
  // Points the global configuration into the temporary directory, so the tests neither read nor
  // change that of the user. It must follow `dir`, whose path it uses.
  vesk_test::ScopedEnv global_path_{kGlobalPathVariable, (dir.path() / "global").native()};
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::vector<ConnectionTarget> targets;
  bool connects = true;
};

// The 16 raw bytes, not a hexadecimal text, as this is the form the id file has.
std::string bytes_of(const base::Id16& id) { return std::string(id.bytes.begin(), id.bytes.end()); }

// A root the creation makes lasts only when the directory holding its entry is synced too, and so
// for every parent it makes on the way: those directories, nearest first, up to the first one that
// exists. A root that exists needs none of them.
TEST(NewRepositorySync, TheDirectoriesHoldingARootTheCreationMakesAreSynced) {
  TempDir dir;
  const fs::path base = dir.path();
  fs::create_directories(base / "tree");
  struct Case {
    const char* root;
    std::vector<fs::path> holding;
  } cases[] = {
      {"tree", {}},
      {"fresh", {base}},
      {"tree/fresh", {base / "tree"}},
      {"a/b/fresh", {base / "a/b", base / "a", base}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(directories_holding_new_root(base / c.root), c.holding) << c.root;
  }
  // A relative path with one component has an empty parent, which has to come out as "." to be a
  // directory that can be opened. The name borrows that of the temporary directory to avoid
  // meeting an existing entry.
  const fs::path relative = "vesk-root-never-made-" + base.filename().string();
  ASSERT_FALSE(fs::exists(relative));
  EXPECT_EQ(directories_holding_new_root(relative), std::vector<fs::path>{"."}) << "the working directory holds it";
}

// The sync opens every file and directory once; a FIFO, a socket or a link below the repository
// directory is passed over (a FIFO opened to be read would wait for a writer), and a path that cannot
// be opened fails the sync with its reason.
TEST(NewRepositorySync, SyncsFilesAndDirectoriesAndPassesOverTheRest) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root / ".vesk/store/group");
  std::ofstream(root / ".vesk/id") << "id";
  std::ofstream(root / ".vesk/store/group/bucket") << "bucket";
  // No process ever writes to this FIFO, so a sync that opened it for reading would hang the test
  // rather than fail it.
  ASSERT_EQ(::mkfifo((root / ".vesk/store/pipe").c_str(), 0600), 0);
  fs::create_symlink(root / ".vesk/id", root / ".vesk/store/link");
  // Following this link would fail for lack of a target, so success shows that links are not
  // opened.
  fs::create_symlink(root / "nowhere", root / ".vesk/store/dangling");
  // The second argument lists directories to sync besides the repository directory. The next call
  // names one that doesn't exist and so has to fail.
  auto synced = run(sync_new_repository(root, {dir.path()}));
  EXPECT_TRUE(synced.has_value()) << display(synced);

  auto missing = run(sync_new_repository(root, {dir.path() / "gone"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(trace_has(missing.error(), "syncing the new repository to disk")) << display(missing);
}

TEST_F(CreateRepository, ARootMadeWithItsParentsIsCreated) {
  CreateRepositoryRequest request = local_request();
  // Neither the root nor its two parents exist, and one name contains a space.
  request.root = dir.path() / "made" / "on" / "the way";
  auto created = create(std::move(request));
  ASSERT_TRUE(created) << display(created);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "made/on/the way/.vesk/config.toml"));
}

TEST_F(CreateRepository, LaysOutTheWorkingTreeAndRecordsTheRepositoryInItsStores) {
  // A given id has to be used as it is, and the store keys further down are computed from it.
  base::Id16 given;
  given.bytes.fill(0x3C);
  CreateRepositoryRequest request = local_request();
  request.id = given;
  request.description = "the description";
  request.given_identity = "alice";
  auto created = create(std::move(request));
  ASSERT_TRUE(created) << display(created);
  const RepositoryRef context = *created;

  EXPECT_EQ(read_file(root() / ".vesk/id"), bytes_of(given));
  EXPECT_EQ(fs::file_size(root() / ".vesk/instance"), 16u);
  EXPECT_EQ(context->repository_id(), given);
  EXPECT_TRUE(context->write_token());
  auto config = load_repository_config_blocking(root());
  ASSERT_TRUE(config) << display(config);
  // A local creation records an empty remote URL instead of leaving the setting out, so the
  // optional has a value.
  EXPECT_EQ(config->remote_url, std::optional<std::string>(""));
  EXPECT_EQ(config->identity, std::optional<std::string>("alice"));
  EXPECT_FALSE(config->shared_store_to_use);
  ASSERT_TRUE(config->store);
  EXPECT_EQ(config->store->max_capacity, 2'000'000u);
  // 10 * 1024 * 1024 * 1024, that is 10 GiB.
  EXPECT_EQ(config->store->max_size, 10'737'418'240u);
  EXPECT_EQ(config->store->eviction_delay, std::chrono::seconds(30));
  EXPECT_EQ(config->store->compaction_delay, std::chrono::seconds(50));
  EXPECT_EQ(config->file, (FileConfig{false, false, false}));

  // The metadata record, the default branch made current, the name-to-id entry and the instance.
  const MutableStoreKey key = repository_metadata_key(given);
  auto address = run(context->mutable_store()->get(given.bytes, key.hash, key.key_type()));
  ASSERT_TRUE(address);
  base::Address metadata_address;
  metadata_address.bytes = *address;
  auto metadata = run(parse_repository_metadata(context, metadata_address));
  ASSERT_TRUE(metadata) << display(metadata);
  EXPECT_EQ(metadata->name, "project");
  EXPECT_EQ(metadata->description, "the description");
  EXPECT_EQ(metadata->default_branch, default_branch_id());
  EXPECT_EQ(metadata->default_branch_name, "main");
  EXPECT_EQ(metadata->creator, "alice");
  EXPECT_NE(metadata->created, 0u);

  auto branch = run(lookup_branch_id(context, "main"));
  ASSERT_TRUE(branch) << display(branch);
  EXPECT_EQ(*branch, default_branch_id());
  auto branch_record = run(load_branch_metadata(context, default_branch_id()));
  ASSERT_TRUE(branch_record) << display(branch_record);
  EXPECT_EQ(read_branch_name(*branch_record).value_or(""), "main");
  EXPECT_EQ(read_branch_creator(*branch_record).value_or(""), "alice");
  EXPECT_TRUE(read_branch_stack(*branch_record).empty());
  auto anchor = run(load_current_anchor(context));
  ASSERT_TRUE(anchor) << display(anchor);
  EXPECT_EQ(anchor->branch, default_branch_id());
  // The anchor already names the branch, while its address is still the default one, as nothing
  // has been committed.
  EXPECT_EQ(anchor->address, base::Address{});

  const std::string_view name = "project";
  // Computes the key from its three parts by hand instead of calling the production helper. A
  // change to the parts or their order makes the lookup fail here, just as it would for
  // repositories that already exist.
  const base::Address name_key = hash_three_parts(
      std::span(reinterpret_cast<const uint8_t*>("zub"), 3), std::span(reinterpret_cast<const uint8_t*>("id"), 2),
      std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  auto mapped = run(context->mutable_store()->get(given.bytes, name_key.bytes,
                                                  static_cast<uint32_t>(storage::StorePartition::RepositoryId)));
  ASSERT_TRUE(mapped);
  // The stored value is wider than an id. The id fills the first 16 bytes and the rest has to be
  // zero, which the initialization provides for the comparison.
  storage::MutableValue expected{};
  std::memcpy(expected.data(), given.bytes.data(), 16);
  EXPECT_EQ(*mapped, expected);

  auto instances = run(list_instances(context));
  ASSERT_TRUE(instances) << display(instances);
  ASSERT_EQ(instances->size(), 1u);
  EXPECT_EQ((*instances)[0].id, context->instance_id());
  // The registry keeps the path of the working tree, not of the repository directory within it.
  EXPECT_EQ((*instances)[0].path, root().native());

  ASSERT_EQ(g_created.size(), 1u);
  EXPECT_EQ(g_created[0].id, given);
  EXPECT_EQ(g_created[0].name, "project");
  EXPECT_EQ(g_created[0].root, root().native());
}

TEST_F(CreateRepository, TheCreatedRepositoryOpensWithItsRecords) {
  {
    // The inner scope drops the created repository before it is opened again, so the second handle
    // is obtained through open_repository and not taken over from the creation.
    auto created = create(local_request());
    ASSERT_TRUE(created) << display(created);
  }
  auto opened = run(open_repository(std::nullopt, root(), RepositoryAccess::Read));
  ASSERT_TRUE(opened) << display(opened);
  auto branch = run(lookup_branch_id(*opened, "main"));
  ASSERT_TRUE(branch) << display(branch);
  EXPECT_EQ(*branch, default_branch_id());
  EXPECT_EQ((*opened)->repository_id().bytes, g_created.at(0).id.bytes);
}

TEST_F(CreateRepository, AnExistingRepositoryDirectoryIsRefusedUnlessForced) {
  // Both directory names are present, and the refusal reports the .zub one. A forced creation
  // removes both and makes only .vesk again.
  dir.write("tree/.vesk/id", "old");
  dir.write("tree/.zub/id", "old");
  dir.write("tree/kept.txt", "mine");
  auto refused = create(local_request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::RepositoryAlreadyExists);
  EXPECT_EQ(display(refused), "Repository already exist in path " + (root() / ".zub").native());
  EXPECT_EQ(read_file(root() / ".vesk/id"), "old");

  CreateRepositoryRequest forced = local_request();
  forced.force = true;
  auto created = create(std::move(forced));
  ASSERT_TRUE(created) << display(created);
  EXPECT_FALSE(fs::exists(root() / ".zub"));
  // The old file held the three bytes of "old"; 16 shows that a new id was written.
  EXPECT_EQ(fs::file_size(root() / ".vesk/id"), 16u);
  // Force replaces the repository directory, not the user's files beside it.
  EXPECT_EQ(read_file(root() / "kept.txt"), "mine");
}

TEST_F(CreateRepository, RepositoryNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The boundary lies between 1000 and 1001 characters. Letters, digits, "-", "_", "." and "/"
  // pass, while a space, a semicolon and the two bytes of a non-ASCII letter don't.
  const std::vector<Case> cases = {
      {std::string(1000, 'a'), true}, {"A-z_0.9/x", true},    {std::string(1001, 'a'), false},
      {"with space", false},          {"caf\xc3\xa9", false}, {"semi;colon", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(is_valid_repository_name(c.name), c.accepted);
  }
  auto refused = create(local_request("with space"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused), "Invalid repository URL");
  // The name is checked before the first directory is made, so a refused creation leaves not even
  // an empty root.
  EXPECT_FALSE(fs::exists(root()));
  // Only a local creation takes a bare name; otherwise a text without scheme gets "vesks", and a URL
  // needs a path.
  for (const char* url : {"project", "vesks://host:4000/"}) {
    SCOPED_TRACE(url);
    auto unparsed = create(remote_request(url));
    ASSERT_FALSE(unparsed);
    EXPECT_TRUE(trace_has(unparsed.error(), "parsing repository URL"));
  }
  // Both URLs were refused before a connection was attempted.
  EXPECT_TRUE(targets.empty());
  auto schemeless = create(remote_request("host:4000/team/x"));
  ASSERT_TRUE(schemeless) << display(schemeless);
  // The target holds scheme, host and port; the path team/x is split off as the repository's name.
  EXPECT_EQ(targets.at(0).remote_url, "vesks://host:4000");
}

TEST_F(CreateRepository, RegistersOnTheServerBeforeAnythingIsWritten) {
  CreateRepositoryRequest request = remote_request();
  request.description = "about";
  request.connection_setting = 3;
  auto created = create(std::move(request));
  ASSERT_TRUE(created) << display(created);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].remote_url, "vesks://host:4000");
  // No identity was given in the request, so none is passed on for the connection.
  EXPECT_EQ(targets[0].identity, "");
  EXPECT_EQ(targets[0].connection_setting, 3u);
  ASSERT_EQ(server->created.size(), 1u);
  const NewServerRepository& sent = server->created[0];
  // The id is chosen before the registration, and server and working tree have to agree on it.
  EXPECT_EQ(sent.id, (*created)->repository_id());
  // The name is the whole path of the URL without its leading slash, not just the last part.
  EXPECT_EQ(sent.name, "team/project");
  EXPECT_EQ(sent.description, "about");
  EXPECT_EQ(sent.default_branch_id, default_branch_id());
  EXPECT_EQ(sent.default_branch_name, "main");
  // The server is told the identity of the connection, whereas the local metadata record checked
  // at the end keeps its creator empty. The two are not interchangeable.
  EXPECT_EQ(sent.creator, "server-user");
  EXPECT_NE(sent.created, 0u);
  auto config = load_repository_config_blocking(root());
  ASSERT_TRUE(config) << display(config);
  EXPECT_EQ(config->remote_url, std::optional<std::string>("vesks://host:4000"));
  // Without a given identity the connection's is recorded; the metadata's creator stays empty.
  EXPECT_EQ(config->identity, std::optional<std::string>("server-user"));
  const MutableStoreKey key = repository_metadata_key((*created)->repository_id());
  auto address = run((*created)->mutable_store()->get((*created)->repository_id().bytes, key.hash, key.key_type()));
  ASSERT_TRUE(address);
  base::Address metadata_address;
  metadata_address.bytes = *address;
  auto metadata = run(parse_repository_metadata(*created, metadata_address));
  ASSERT_TRUE(metadata) << display(metadata);
  EXPECT_EQ(metadata->creator, "");
}

TEST_F(CreateRepository, ServerFailuresStopTheCreationWithNothingOnDisk) {
  // `context` is the text expected in the error trace, `arrange` sets up the failure, and `steps`
  // lists the server calls expected up to and including the failing one.
  struct Case {
    const char* context;
    std::function<void(FakeServer&, bool& connects)> arrange;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"connecting to remote", [](FakeServer&, bool& connects) { connects = false; }, {}},
      {"acquiring repository service", [](FakeServer& fake, bool&) { fake.service_fails = true; }, {"service"}},
      {"creating repository on server",
       [](FakeServer& fake, bool&) { fake.create_fails = true; },
       {"service", "create"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // A new server for each case, so that neither failure flags nor recorded steps carry over.
    // `connects` needs the same reset, as the first case turns it off.
    server = std::make_shared<FakeServer>();
    connects = true;
    c.arrange(*server, connects);
    auto failed = create(remote_request());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(trace_has(failed.error(), c.context));
    EXPECT_EQ(server->steps, c.steps);
    EXPECT_FALSE(fs::exists(root() / ".vesk"));
    // The event announces a finished creation, so a failed one must not send it.
    EXPECT_TRUE(g_created.empty());
  }
}

TEST_F(CreateRepository, AForcedReplacementKeepsTheOldRepositoryWhenTheServerRefuses) {
  dir.write("tree/.vesk/id", "old");
  server->create_fails = true;
  CreateRepositoryRequest forced = remote_request();
  forced.force = true;
  auto failed = create(std::move(forced));
  ASSERT_FALSE(failed);
  // The old directory may be removed only once the server has accepted the new repository.
  // Removing it earlier would leave the user with neither after a refusal.
  EXPECT_EQ(read_file(root() / ".vesk/id"), "old");

  server->create_fails = false;
  // The request was moved into the first attempt, so it is built anew before it is used again.
  forced = remote_request();
  forced.force = true;
  auto created = create(std::move(forced));
  ASSERT_TRUE(created) << display(created);
  EXPECT_EQ(fs::file_size(root() / ".vesk/id"), 16u);
}

TEST_F(CreateRepository, NewIdsDifferAndFollowTheClock) {
  base::Id16 first_id;
  {
    auto first = create(local_request());
    ASSERT_TRUE(first) << display(first);
    // Kept outside the scope, which ends so that the first repository is released before its
    // directory is deleted.
    first_id = (*first)->repository_id();
  }
  // Without this the second creation would be refused, because the root would already hold a
  // repository.
  fs::remove_all(root());
  auto second = create(local_request());
  ASSERT_TRUE(second) << display(second);
  const base::Id16 second_id = (*second)->repository_id();
  EXPECT_NE(first_id, second_id);
  // The first six bytes hold a time with the highest byte first, so comparing them as bytes
  // compares the times. Equality is allowed, since both ids may be made within the same
  // millisecond.
  EXPECT_LE(std::memcmp(first_id.bytes.data(), second_id.bytes.data(), 6), 0);
  // The upper half of byte 6 is the version of the UUID: a byte of 0x7A, for example, gives 7
  // after the shift.
  EXPECT_EQ(second_id.bytes[6] >> 4, 7);
}

TEST_F(CreateRepository, ASharedStoreIsCreatedAndBecomesTheRemotesDefault) {
  const SharedStoreToUseConfig choice{true, (dir.path() / "stores").native()};
  CreateRepositoryRequest request = remote_request();
  request.shared_store = choice;
  auto created = create(std::move(request));
  ASSERT_TRUE(created) << display(created);
  // The store gets a directory named after the remote, with the colon of host:4000 replaced by an
  // underscore. The global configuration further down keeps the colon in its key.
  const fs::path store_root = dir.path() / "stores" / "host_4000";
  EXPECT_TRUE(fs::exists(store_root / "shared_store" / "shared_store.toml"));
  // The mutable store lives in the shared place, so the repository directory must not get one of
  // its own.
  EXPECT_FALSE(fs::exists(root() / ".vesk" / "mutable"));
  auto config = load_repository_config_blocking(root());
  ASSERT_TRUE(config) << display(config);
  EXPECT_EQ(config->shared_store_to_use, choice);
  auto global = run(read_global_config());
  ASSERT_TRUE(global) << display(global);
  ASSERT_EQ(global->default_shared_stores.count("host:4000"), 1u);
  EXPECT_EQ(global->default_shared_stores.at("host:4000").path_to_store, store_root.native());

  // A second repository of the same remote finds the store and shares it.
  const RepositoryRef first = *created;
  CreateRepositoryRequest again = remote_request("vesks://host:4000/team/other");
  again.root = dir.path() / "other";
  again.shared_store = choice;
  auto second = create(std::move(again));
  ASSERT_TRUE(second) << display(second);
  // Compares the handles, not the contents: both repositories have to use the same store object
  // and not two objects over the same files.
  EXPECT_EQ((*second)->mutable_store(), first->mutable_store());
  EXPECT_NE((*second)->repository_id(), first->repository_id());
}

TEST_F(CreateRepository, ARepositoryRecreatedInItsSharedStoreKeepsItsDefaultBranch) {
  const SharedStoreToUseConfig choice{true, (dir.path() / "stores").native()};
  base::Id16 id;
  // A fixed id makes the second creation meet the records of the first, because the shared store
  // keys them by repository id.
  id.bytes.fill(0x6E);
  CreateRepositoryRequest first = remote_request();
  first.shared_store = choice;
  first.id = id;
  first.given_identity = "first";
  auto created = create(std::move(first));
  ASSERT_TRUE(created) << display(created);

  CreateRepositoryRequest again = remote_request();
  // A different root, so no existing repository directory stands in the way and the shared store
  // is all the two creations have in common.
  again.root = dir.path() / "elsewhere";
  again.shared_store = choice;
  again.id = id;
  again.given_identity = "second";
  auto recreated = create(std::move(again));
  ASSERT_TRUE(recreated) << display(recreated);
  auto branch = run(load_branch_metadata(*recreated, default_branch_id()));
  ASSERT_TRUE(branch) << display(branch);
  // The creator is still that of the first creation, which shows that the existing branch record
  // was kept. Overwriting it would lose the state of a branch other working trees use.
  EXPECT_EQ(read_branch_creator(*branch).value_or(""), "first");
  auto anchor = run(load_current_anchor(*recreated));
  ASSERT_TRUE(anchor) << display(anchor);
  // Although the branch record isn't written again, the new working tree still gets an anchor of
  // its own that makes the branch current.
  EXPECT_EQ(anchor->branch, default_branch_id());
}

}  // namespace
}  // namespace vesk::revision
