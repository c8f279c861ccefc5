// The scene of the clone tests: a "server" made of a repository catalogue that knows one
// repository, a revision service with its branch records and a storage service in memory that
// holds everything a source repository stored (its revision states, their content, the metadata
// records), and a working-tree directory to clone into. The events of the clone are recorded.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/branch/branch_metadata.h"
#include "revision/clone/clone_repository.h"
#include "revision/config/global_config.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/content_object_store.h"
#include "revision/state/create_node.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "storage/write/support/memory_store.h"
#include "support/scoped_env.h"
#include "../branch/branch_fixture.h"
#include "../util/result_text.h"
#include "../util/run_task.h"
#include "../util/temp_dir.h"
#include "support/event_payload.h"
#include "../util/plain_call.h"

namespace vesk::revision::clone_testing {

namespace fs = std::filesystem;
using revision::testing::run;

// Event types of the clone, in the order sent.
struct CloneEventLog {
  // Takes in all clone events, also the progress events that leave nothing in the other lists.
  std::vector<uint32_t> types;
  // The copied payload keeps only a pointer and a length for the branch, so its text is copied
  // into begin_branches while the event is being handled. Read the branch from there.
  std::vector<VeskCloneBeginEventData> begins;
  std::vector<std::string> begin_branches;
  std::vector<VeskCloneEndEventData> ends;
  // The count of each clone event that is not a begin, an end, a found dependency or a progress
  // event, in the order of arrival.
  std::vector<uint64_t> counts;
  // Dependencies followed: the file, the dependency and its tags joined by ",".
  std::vector<std::string> dependencies;

  // One log for the whole process, since the sender is a plain function that receives no fixture.
  // Hold lock() while using the reference; CloneTest::events() hands out a copy instead.
  static CloneEventLog& current() {
    static CloneEventLog log;
    return log;
  }
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  static void sender(const VeskEvent& event, std::shared_ptr<const void>) {
    std::lock_guard guard(lock());
    CloneEventLog& log = current();
    // Events of other operations are dropped here, so a test can compare types without knowing
    // what else is sent during a clone.
    if (event.type < VESK_EVENT_CLONE_BEGIN || event.type > VESK_EVENT_CLONE_DEPENDENCY_LAST) return;
    log.types.push_back(event.type);
    if (event.type == VESK_EVENT_CLONE_BEGIN) {
      auto data = vesk_test::event_payload<VeskCloneBeginEventData>(event);
      log.begins.push_back(data);
      log.begin_branches.emplace_back(data.branch.ptr, data.branch.len);
    } else if (event.type == VESK_EVENT_CLONE_END) {
      auto data = vesk_test::event_payload<VeskCloneEndEventData>(event);
      log.ends.push_back(data);
    } else if (event.type == VESK_EVENT_CLONE_DEPENDENCY_FOUND) {
      // A file a with the dependency b and the tags x and y becomes "a -> b [x,y]"; without tags
      // the brackets are empty.
      auto data = vesk_test::event_payload<VeskCloneDependencyEventData>(event);
      std::string text = std::string(data.file.ptr, data.file.len) + " -> " +
                         std::string(data.dependency.ptr, data.dependency.len) + " [";
      for (size_t i = 0; i < data.tags.len; ++i) {
        if (i != 0) text += ",";
        text.append(data.tags.data[i].ptr, data.tags.data[i].len);
      }
      log.dependencies.push_back(text + "]");
    } else if (event.type != VESK_EVENT_CLONE_PROGRESS) {
      // What is left of the clone range is read as a count payload. An event type in that range
      // with another payload needs its own branch above this one.
      auto data = vesk_test::event_payload<VeskCloneCountEventData>(event);
      log.counts.push_back(data.count);
    }
  }
};

// The catalogue of the server: the repository to clone by name, and further repositories by name.
class CloneCatalogue final : public RepositoryServer {
 public:
  std::string name = "team/repo";
  // The answer for `name` and for its own id. CloneTest fills in the id when it is constructed,
  // and publish() adds the metadata address.
  FoundServerRepository record;
  // Searched before `name`, so an entry under the same name would hide the main record. These are
  // found by name only; the lookup by id knows just `record`.
  std::map<std::string, FoundServerRepository> others;
  // Noted before the search, so failed lookups count too. A lookup by id is written as "id " and
  // the hex digits, which keeps it apart from one by name.
  std::vector<std::string> lookups;

  // Set to false to make connecting fail as disconnected. The lookups do not consult it.
  bool reachable = true;

  std::string identity() const override { return "server-user"; }
  asio::awaitable<storage::TransportResult<void>> connect_repository_service() override {
    if (!reachable) co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    co_return storage::TransportResult<void>{};
  }
  // Reports success and keeps nothing, so a repository created through it cannot be found
  // afterwards.
  asio::awaitable<storage::TransportResult<void>> create_repository(NewServerRepository) override {
    co_return storage::TransportResult<void>{};
  }
  asio::awaitable<storage::TransportResult<FoundServerRepository>> find_repository(std::string wanted) override {
    lookups.push_back(wanted);
    if (auto other = others.find(wanted); other != others.end()) co_return other->second;
    if (wanted != name) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
    }
    co_return record;
  }
  asio::awaitable<storage::TransportResult<FoundServerRepository>> find_repository_by_id(base::Id16 id) override {
    lookups.push_back("id " + base::id16_to_hex_string(id));
    if (id != record.id) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
    }
    co_return record;
  }
};

inline base::Id16 id_filled(uint8_t value) {
  base::Id16 id;
  id.bytes.fill(value);
  return id;
}

// Builds a source repository, offers it through fakes and clones it. A test adds files and
// directories to a state, stores the state, publishes the resulting address and then passes
// request() to clone(). The event sender and the connection opener are process-wide hooks, held
// from the constructor to the destructor, so two of these fixtures cannot be alive at once without
// replacing each other's hooks.
class CloneTest : public ::testing::Test {
 protected:
  // Opening the new repository reads the running call's settings.
  const testing::PlainCallScope call;
  CloneTest() {
    {
      std::lock_guard guard(CloneEventLog::lock());
      CloneEventLog::current() = {};
    }
    base::set_call_event_sender(&CloneEventLog::sender);
    catalogue->record = {repository_id, {}};
    // A local copy for the lambda to capture, so that the opener shares ownership of the
    // connection and does not refer to the fixture.
    auto connection = this->connection;
    // Gives the same connection for any target and id, so the server named in the URL is never
    // contacted. CloneLayerTest installs an opener that looks at the id.
    set_connection_opener([connection](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
      co_return ConnectOutcome(RemoteConnectionRef(connection));
    });
  }
  ~CloneTest() override {
    // Without this the hooks would outlive the fixture, and a later test could reach this one's
    // connection and log.
    set_connection_opener({});
    base::set_call_event_sender(nullptr);
  }

  CloneEventLog events() {
    std::lock_guard guard(CloneEventLog::lock());
    return CloneEventLog::current();
  }

  // The source repository, whose stores the server's storage service is filled from.
  RepositoryRef source_repository(base::Id16 id) {
    // Repositories made here share source_content and source_values and differ by id, so whatever
    // one stores also shows up when the entries of the shared store are copied.
    RepositoryContext context = new_repository_context(std::nullopt, source_content, source_values, id, id_filled(0x22),
                                                       connection_state::Offline{}, nullptr, true);
    // Acquired by the first call, which is the initializer of `source`, and reused by later ones
    // such as the layer's repository.
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  Node stored_file(const RepositoryRef& repository, std::string_view name, const std::string& text,
                   uint16_t mode = 0) {
    Node node;
    node.flags = node_flags::File;
    node.mode = mode;
    node.name_hash = hash_name_casefolded(name);
    node.size = text.size();
    // An empty file stores no content: its size is 0 and its address keeps the default.
    if (!text.empty()) {
      const auto* data = reinterpret_cast<const uint8_t*>(text.data());
      auto stored = run(write_immutable_content(store_write_options(repository), repository,
                                                storage::SharedBytes::copy_of({data, text.size()}), base::Id16{}));
      EXPECT_TRUE(stored.has_value());
      // The expectation above does not end the function, so a failed write yields a node without
      // an address and the test goes on as failed.
      if (stored) node.address = stored->address;
    }
    return node;
  }
  NodeId add_node(const StateRef& state, const StateRepositoryRef& states, const Node& record, std::string_view name,
                  NodeId parent) {
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    // kNoNode after a failure, which the expectation has already reported under the node's name.
    return id.value_or(kNoNode);
  }
  // Writes through `source` and `states`, so it serves the main repository only; a second
  // repository needs its own pair of content and state stores.
  NodeId add_file(const StateRef& state, std::string_view name, const std::string& text, NodeId parent,
                  uint16_t mode = 0) {
    return add_node(state, states, stored_file(source, name, text, mode), name, parent);
  }
  NodeId add_dir(const StateRef& state, std::string_view name, NodeId parent) {
    // No File flag makes the node a directory. The name hash has to be taken from the same name
    // that add_node receives.
    Node node;
    node.name_hash = hash_name_casefolded(name);
    return add_node(state, states, node, name, parent);
  }
  base::Address store(const StateRef& state) {
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored) << revision::testing::display(stored);
    return stored.value_or(base::Address{});
  }
  base::Address store_blob(const MetadataBlob& blob) {
    ContentObjectStore objects(state_content_access(source));
    auto stored = run(store_metadata_blob(objects, blob));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }

  // Publishes the repository with `head` as the latest revision of `branch` (the default branch
  // unless given), then copies everything stored so far to the server.
  void publish(const base::Address& head, base::Id16 branch = default_branch_id(), std::string name = "main") {
    const RepositoryMetadata metadata{"team/repo", "", default_branch_id(), "main", "alice", 1};
    // The metadata records go into the source store here and below, ahead of the copying loop.
    // Stored after it, they would be missing on the server while the catalogue and the branch
    // already point to them.
    catalogue->record.metadata = store_blob(repository_metadata_blob(metadata).value());
    MetadataBlob branch_blob;
    populate_branch_metadata(branch_blob, branch, name, "", "alice", 1, {});
    revision_service->by_id[branch] = RemoteBranchInfo{branch, head, store_blob(branch_blob), false};
    for (auto& [address, entry] : source_content->entries()) {
      // An entry without a payload arrives with an empty one. Content stored after this loop stays
      // unknown to the server until the next publish.
      connection->storage().insert(address, entry.header, entry.payload.value_or(std::vector<uint8_t>{}));
    }
  }

  CloneRepositoryRequest request() {
    CloneRepositoryRequest request;
    // The directory is not created here, so a test can tell whether the clone made it.
    request.root = root();
    request.repository_url = "vesk://server/team/repo";
    auto catalogue = this->catalogue;
    // Hands out the catalogue for any target. The repository path in the URL, team/repo, is the
    // name under which the catalogue knows its main record.
    request.open_server = [catalogue](ConnectionTarget) -> asio::awaitable<storage::TransportResult<RepositoryServerRef>> {
      co_return RepositoryServerRef(catalogue);
    };
    return request;
  }

  CloneResult<void> clone(CloneRepositoryRequest request) { return run(clone_repository(std::move(request))); }

  fs::path root() const { return dir.path() / "work"; }
  // Looks at the owner's bit alone. A path that cannot be read gives false, so a missing file
  // looks the same as one that is not executable.
  static bool executable(const fs::path& path) {
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0 && (metadata.st_mode & S_IXUSR) != 0;
  }

  // Members are initialised in the order written, and the later ones use the earlier: global_path
  // needs dir, `source` needs token_dir, token, the id and both stores, `states` needs `source`,
  // and the connection needs the revision service. Moving one up past what it uses would read an
  // object that does not exist yet.
  revision::testing::TempDir dir;
  revision::testing::TempDir token_dir;
  // Points the global configuration into the temporary directory, so that the settings of whoever
  // runs the tests stay out of the clone.
  vesk_test::ScopedEnv global_path{kGlobalPathVariable, (dir.path() / "global").native()};
  std::optional<WriteToken> token;
  base::Id16 repository_id = id_filled(0x5A);
  std::shared_ptr<storage::testing::MemoryStore> source_content = std::make_shared<storage::testing::MemoryStore>();
  std::shared_ptr<revision::testing::MemoryMutableStore> source_values =
      std::make_shared<revision::testing::MemoryMutableStore>();
  RepositoryRef source = source_repository(repository_id);
  StateRepositoryRef states = repository_states(source);
  std::shared_ptr<CloneCatalogue> catalogue = std::make_shared<CloneCatalogue>();
  // Shared with the connection, so a branch that a test adds or removes in by_id is seen by the
  // next request without connecting anew.
  std::shared_ptr<revision::testing::FakeRevisionClient> revision_service =
      std::make_shared<revision::testing::FakeRevisionClient>();
  std::shared_ptr<revision::testing::FakeRevisionConnection> connection =
      std::make_shared<revision::testing::FakeRevisionConnection>(revision_service);
};

}  // namespace vesk::revision::clone_testing
