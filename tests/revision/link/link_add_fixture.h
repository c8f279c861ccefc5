// The scene of the link add tests: a host working copy connected to a server whose catalogue knows
// the linked repository, whose revision service knows its default branch and creates branches, and
// linked revisions (the latest with a link of its own, and an older one committed on another branch)
// in the stores host and linked repository share. Every event of a test is recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "revision/branch/branch_metadata.h"
#include "revision/link/link_add.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_hash.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "link_fixture.h"
#include "../util/result_text.h"
#include "../branch/push_fixture.h"

namespace vesk::revision::link_add_testing {

using namespace vesk::revision::testing;

// Every event the running test received: its type, the texts of 118 and 132, the record of 118.
struct LinkAddEvents {
  std::vector<uint32_t> types;
  std::vector<std::string> texts;
  // Holds the latest link change only; a second event overwrites it, while its path stays in
  // `texts`.
  VeskLinkChangeEventData change{};

  static LinkAddEvents& current() {
    static LinkAddEvents events;
    return events;
  }
  // The mutex stands apart from the recorded data because a mutex cannot be copied, and the record
  // is both reset by assignment and returned by value.
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  // Notes the type of each event, but a text only for link changes (the path) and clone begins
  // (the branch). `texts` is thus shorter than `types` when other events occur, and the indexes of
  // the two do not correspond.
  static void sender(const VeskEvent& event, std::shared_ptr<const void>) {
    std::lock_guard guard(lock());
    LinkAddEvents& seen = current();
    seen.types.push_back(event.type);
    if (event.type == VESK_EVENT_LINK_CHANGE) {
      // The payload arrives as plain bytes. Copying it into a typed record avoids reading it
      // through a cast pointer, which alignment and aliasing rules could forbid.
      std::memcpy(&seen.change, event.data.bytes, sizeof seen.change);
      seen.texts.push_back(copy_c_text(seen.change.path));
    } else if (event.type == VESK_EVENT_CLONE_BEGIN) {
      VeskCloneBeginEventData begin{};
      std::memcpy(&begin, event.data.bytes, sizeof begin);
      seen.texts.push_back(copy_c_text(begin.branch));
    }
  }
};

// The server's catalogue: the linked repository under one name and by its id.
class LinkCatalogue final : public RepositoryServer {
 public:
  // The list must not be empty, because a lookup by name returns its first id.
  explicit LinkCatalogue(std::vector<base::Id16> known) : known_(std::move(known)) {}
  std::string identity() const override { return "server-user"; }
  asio::awaitable<storage::TransportResult<void>> connect_repository_service() override {
    co_return storage::TransportResult<void>{};
  }
  asio::awaitable<storage::TransportResult<void>> create_repository(NewServerRepository) override {
    co_return storage::TransportResult<void>{};
  }
  asio::awaitable<storage::TransportResult<FoundServerRepository>> find_repository(std::string name) override {
    // Exactly one name is known. Any other gives NotFound, just as an id outside the list does
    // below.
    if (name != "team/lib") co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
    co_return FoundServerRepository{known_.front(), {}};
  }
  asio::awaitable<storage::TransportResult<FoundServerRepository>> find_repository_by_id(base::Id16 id) override {
    for (const base::Id16& known : known_) {
      if (known == id) co_return FoundServerRepository{id, {}};
    }
    co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
  }

 private:
  std::vector<base::Id16> known_;
};

// A branch creation makes the branch known to the server with the metadata blob stored for it.
class LinkRevisionClient : public PushRevisionClient {
 public:
  storage::Task<storage::TransportResult<base::Address>> branch_create(RemoteBranchCreate branch) override {
    // The start is the branch point of the first stack entry, or an empty address for an empty
    // stack. It has to be read before `branch` is moved into `created`.
    const base::Address start = branch.stack.empty() ? base::Address{} : branch.stack.front().branch_point;
    // The new branch has its start as latest revision: created at `revision`, it is afterwards
    // reported with `revision` as head and `created_metadata` as metadata.
    by_id[branch.id] = RemoteBranchInfo{branch.id, start, created_metadata, false};
    created.push_back(std::move(branch));
    co_return start;
  }
  // Must be set before a branch is created, since the address is copied into the server's record
  // at that moment; SetUp does so.
  base::Address created_metadata;
};

class LinkAddTest : public LinkWorkingCopy {
 protected:
  void SetUp() override {
    // Clears the events of the test before, and does so before the recorder is installed.
    LinkAddEvents::current() = {};
    base::set_call_event_sender(&LinkAddEvents::sender);
    auto reached = link_connection;
    // Whatever target and repository are asked for, the same fake connection is handed out. The
    // coroutine reads `reached` through the lambda object, so the installed opener has to live
    // until the task is done.
    set_connection_opener([reached](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
      co_return ConnectOutcome(RemoteConnectionRef(reached));
    });

    // The revisions come first because the server's branch entry below needs the address of the
    // latest one.
    revision = store_linked_revision_with_link();
    pinned = store_pinned_revision();
    store_linked_metadata();
    link_server->by_id[default_branch] = RemoteBranchInfo{default_branch, revision, {}, false};
    // Stores the metadata the server will report for a branch created later. The branch itself is
    // not entered here, so the server knows only the default branch at the start.
    link_server->created_metadata = branch_blob(linked_repository(), current_branch, "feature-linked");
    branch_blob(linked_repository(), default_branch, "main");
    // The host's branch has the same id as the linked one above but another name and a category,
    // so a test can tell whose metadata was used.
    branch_blob(host(), current_branch, "feature", "team");
    // The host starts from an empty tree, so whatever is staged afterwards comes from the test
    // itself.
    anchor_current(store_host_state(new_empty_state(), {}));
  }
  // Opener and event sender are process-wide hooks. Left in place, they would serve the next test
  // with this test's connection.
  void TearDown() override {
    set_connection_opener({});
    base::set_call_event_sender(nullptr);
  }

  // The host with its working tree, connected to the test's server.
  RepositoryRef connected_host() {
    RepositoryContext context = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                       connection_state::Connected{link_connection}, nullptr, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // The linked revision: src/ { lib.c }, docs/, vendor -> a third repository's state { inner/ }.
  base::Address store_linked_revision_with_link() {
    auto states = repository_states(linked_repository());
    StateRef third = new_empty_state();
    add(third, *states, directory_node("inner"), "inner", kRootNode);
    // The third state is stored first because the `vendor` node carries its address. A failure
    // makes value() throw, which ends the test at once.
    third_address = run(store_revision_state(third, states)).value();
    StateRef state = new_empty_state();
    src_node = add(state, *states, directory_node("src"), "src", kRootNode);
    add(state, *states, file_node("lib.c"), "lib.c", src_node);
    add(state, *states, directory_node("docs"), "docs", kRootNode);
    add(state, *states, link_node("vendor", id_of(0x6C), third_address, kRootNode), "vendor", kRootNode);
    return run(store_revision_state(state, states)).value();
  }

  // An older linked revision committed on `pinned_branch`: src/ { old.c }.
  base::Address store_pinned_revision() {
    auto states = repository_states(linked_repository());
    StateRef state = new_empty_state();
    // Kept in a local variable, so that `src_node` still means the `src` directory of the latest
    // linked revision.
    const NodeId src = add(state, *states, directory_node("src"), "src", kRootNode);
    add(state, *states, file_node("old.c"), "old.c", src);
    MetadataBlob blob = new_metadata_buffer();
    // Only this metadata ties the revision to `pinned_branch`; the server has no entry for that
    // branch after SetUp.
    metadata_blob_set_branch(blob, pinned_branch);
    set_state_metadata_address(*state, run(store_metadata_blob(states->objects(), blob)).value());
    return run(store_revision_state(state, states)).value();
  }

  void store_linked_metadata() {
    // Default branch id and name have to agree with the server entry and the "main" branch blob
    // made in SetUp.
    RepositoryMetadata metadata{"team/lib", "", default_branch, "main", "someone", 1};
    auto states = repository_states(linked_repository());
    const base::Address address =
        run(store_metadata_blob(states->objects(), repository_metadata_blob(metadata).value())).value();
    // Storing the blob alone is not enough: its address must also be recorded for the repository.
    // A failed ASSERT leaves only this function, and SetUp goes on.
    ASSERT_TRUE(run(record_repository_metadata_hash(linked_repository(), address)).has_value());
  }

  // Stores a branch metadata blob for `branch` of `repository`; its address.
  base::Address branch_blob(RepositoryRef repository, base::Id16 branch, std::string name, std::string category = "") {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, branch, name, category, "someone", 1, {});
    auto stored = run(store_branch_metadata(repository, branch, blob));
    EXPECT_TRUE(stored.has_value()) << describe(stored);
    return stored.value_or(base::Address{});
  }

  LinkResult<void> add_link_at(std::string_view link_path, std::string_view source_path,
                               std::optional<std::string> pin = std::nullopt, bool disable_branching = false,
                               std::string link = "") {
    // An empty `link` stands for the linked repository's id in hex. Tests pass "team/lib" to go
    // through the lookup by name instead.
    if (link.empty()) link = base::id16_to_hex_string(linked_id);
    // `linked_id` comes first because the name lookup returns the first id. The host's own id is
    // listed too, so a link to the host itself is found in the catalogue.
    auto catalogue = std::make_shared<LinkCatalogue>(std::vector<base::Id16>{linked_id, repository_id});
    RepositoryServerOpener opener =
        [catalogue](ConnectionTarget target) -> asio::awaitable<storage::TransportResult<RepositoryServerRef>> {
      catalogue_targets().push_back(target.remote_url);
      co_return RepositoryServerRef(catalogue);
    };
    LinkAddRequest request{connected_host(), link,      test_path(link_path), test_path(source_path),
                           std::move(pin),   disable_branching, opener};
    return run(add_link(std::move(request)));
  }
  // Collects the URL of each catalogue opening. The list outlives a single test, and SetUp leaves
  // it alone.
  static std::vector<std::string>& catalogue_targets() {
    static std::vector<std::string> targets;
    return targets;
  }

  // Has no value when nothing is staged, whereas a failed read throws. A test can therefore check
  // that a refused link staged nothing.
  std::optional<base::Address> staged_anchor() { return run(load_staged_anchor(host())).value(); }
  StateRef staged_state() {
    auto states = repository_states(host());
    return run(deserialize_state(staged_anchor().value_or(base::Address{}), *states)).value();
  }
  // Returns a copy made under the lock, so a test can examine it while further events arrive.
  LinkAddEvents events() {
    std::lock_guard guard(LinkAddEvents::lock());
    return LinkAddEvents::current();
  }

  std::shared_ptr<LinkRevisionClient> link_server = std::make_shared<LinkRevisionClient>();
  // Built from `link_server`, which must stay declared above it: members are initialised in
  // declaration order.
  std::shared_ptr<FakeRevisionConnection> link_connection = std::make_shared<FakeRevisionConnection>(link_server);
  base::Id16 default_branch = id_of(0x41);
  base::Id16 pinned_branch = id_of(0x42);
  base::Address revision, pinned, third_address;
};

}  // namespace vesk::revision::link_add_testing
