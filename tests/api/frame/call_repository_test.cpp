// Tying an opened repository to the running call: the call waits for a pending connect (whose failure
// does not fail it) and registers its id with the connection, the keep-alive switch holds the stores
// after the call, and the connect job opens with the call's connection setting. The branch of a call is
// the one it names, else the working copy's.
#include "api/frame/call_repository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"
#include "revision/repository/remote_connect.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_fixture.h"
#include "revision/repository/repository_fixture.h"
#include "api/support/frame_hooks.h"

namespace vesk::api {
namespace {

using revision::testing::CountingMutableStore;
using revision::testing::RecordingConnection;

// Repositories are built directly with a chosen connection state, and a Call supplies the
// execution context under which open_repository_for_call and connect_repository_task run. The
// tests spawn the task, join it, and then look at what the fakes recorded: registered ids, flush
// counts, and weak references that expire. The branch tests at the end need no Call; they run
// select_branch_for_call against stored branch data and a working tree on disk. The fixed id lets
// a test compare what the connection was given with what the repository holds.
base::Id16 repository_id() {
  base::Id16 id;
  id.bytes.fill(0x42);
  return id;
}

// The store is optional: a test that watches the store's lifetime passes one, and the others run
// with a null mutable store.
revision::RepositoryRef repository_in(revision::ConnectionState state,
                                      std::shared_ptr<storage::MutableStore> mutable_store = nullptr) {
  return std::make_shared<revision::RepositoryContext>(revision::new_repository_context(
      std::nullopt, nullptr, std::move(mutable_store), repository_id(), base::Id16{}, std::move(state), nullptr, true));
}

// One call's execution context, its relay finished when the object goes.
class Call {
 public:
  // The record's strings are copied here, so the caller's views need to last only through the
  // constructor. The relay gets no callback, so the events of these calls are dropped.
  explicit Call(VeskCommonArgs record) {
    context_ = ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
  }
  ~Call() { base::block_on(relay_finish(context_->relay(), CallOutcome::success())); }

  // The work gets this call's context as its task context, which is how the code under test finds
  // the call. Spawned plainly from the test thread, it would run outside a call.
  template <class T>
  base::JoinHandle<T> spawn(asio::awaitable<T> work) {
    return base::spawn_with_context(base::TaskContext::of(context_), std::move(work));
  }

 private:
  std::shared_ptr<ExecutionContext> context_;
};

// The record only views call_id, so the characters must live until a Call has copied them; the
// tests pass literals.
VeskCommonArgs common_with_call_id(std::string_view call_id) {
  VeskCommonArgs record{};
  record.call_id = VeskStringView{call_id.data(), call_id.size()};
  return record;
}

// Polls about once a millisecond and evaluates done() once more after the deadline, so a condition
// that comes true during the last sleep still counts. A condition that stays false costs the whole
// limit, 5 seconds by default.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(OpenRepositoryForCall, WaitsForAPendingConnectAndRegistersTheCallId) {
  revision::PendingConnect pending;
  auto repository = repository_in(revision::connection_state::Connecting{pending});
  // The repository is moved into the call below, so the test keeps no strong reference and expiry
  // shows that the call let go of it.
  std::weak_ptr<revision::RepositoryContext> watched = repository;
  Call call(common_with_call_id("call-42"));

  auto opened = call.spawn(open_repository_for_call(std::move(repository)));
  // The pause gives a task that does not wait the time to finish and be noticed. A slow machine
  // cannot make the next check fail, since the connect is completed only after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(opened.is_finished()) << "the call waits for the connect";

  auto connection = std::make_shared<RecordingConnection>();
  // Connecting took a copy of pending, so both must share one outcome for this to wake the waiting
  // task.
  pending.complete(connection);
  auto weak = base::block_on(opened.join());
  ASSERT_TRUE(weak.has_value());
  EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "only a weak reference is left";
  ASSERT_EQ(connection->registered.size(), 1u);
  EXPECT_EQ(connection->registered[0].first, repository_id());
  EXPECT_EQ(connection->registered[0].second, "call-42");
}

TEST(OpenRepositoryForCall, AFailedConnectDoesNotFailTheCall) {
  revision::PendingConnect pending;
  // Completed before the call starts, so the connect has already failed when the task looks at it.
  pending.complete(std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{})));
  Call call(common_with_call_id("call-43"));
  auto opened = call.spawn(open_repository_for_call(repository_in(revision::connection_state::Connecting{pending})));
  auto weak = base::block_on(opened.join());
  EXPECT_TRUE(weak.has_value());
}

TEST(OpenRepositoryForCall, TheKeepAliveSwitchHoldsTheStoresAfterTheCall) {
  auto record = common_with_call_id("call-44");
  record.periodic_task = 1;
  // One second is enough to find the store still alive right after the join, and short enough for
  // it to be gone within the 5 seconds that eventually() allows.
  record.periodic_interval = 1;
  Call call(record);
  auto mutable_store = std::make_shared<CountingMutableStore>();
  std::weak_ptr<storage::MutableStore> watched = mutable_store;
  auto opened = call.spawn(open_repository_for_call(repository_in(revision::connection_state::Offline{}, mutable_store)));
  // With the test's own reference dropped, a store that is alive after the join is held by
  // something the call left behind.
  mutable_store.reset();
  ASSERT_TRUE(base::block_on(opened.join()).has_value());
  EXPECT_FALSE(watched.expired());
  EXPECT_TRUE(eventually([&] { return watched.expired(); }));
}

TEST(OpenRepositoryForCall, AWritingCallWhoseStoresCannotBeWrittenGetsTheFailure) {
  Call call(common_with_call_id("call-45"));
  for (bool failing : {false, true}) {
    auto mutable_store = std::make_shared<CountingMutableStore>();
    mutable_store->fail_flush = failing;
    // repository_in does not fit here, because the context has to pass through with_write_token,
    // which gets an empty token.
    auto repository = std::make_shared<revision::RepositoryContext>(revision::with_write_token(
        revision::new_repository_context(std::nullopt, nullptr, mutable_store, repository_id(), base::Id16{},
                                         revision::connection_state::Offline{}, nullptr, true),
        std::nullopt));
    auto opened = call.spawn(open_repository_for_call(std::move(repository)));
    auto finished = base::block_on(opened.join());
    // The open succeeds even when the flush fails; the failure travels beside the repository in
    // flush_failure. The ASSERT_EQ on has_value() below also guards the dereference that follows
    // it.
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(mutable_store->flushes.load(), 1) << "flushed before the call reports";
    ASSERT_EQ(finished->flush_failure.has_value(), failing);
    if (failing) {
      EXPECT_NE(finished->flush_failure->message().find("disk full"), std::string::npos);
    }
  }
}

TEST(CallKeepAlive, ZeroSecondsMeansTen) {
  struct Case {
    uint8_t periodic_task;
    uint64_t interval;
    std::optional<std::chrono::seconds> expected;
  };
  // The switch decides first: with periodic_task 0, an interval of 30 still gives no hold. With
  // the switch on, 0 becomes 10 seconds and 3 stays 3.
  const Case cases[] = {
      {0, 0, std::nullopt},
      {0, 30, std::nullopt},
      {1, 0, std::chrono::seconds(10)},
      {1, 3, std::chrono::seconds(3)},
  };
  for (const Case& c : cases) {
    VeskCommonArgs record{};
    record.periodic_task = c.periodic_task;
    record.periodic_interval = c.interval;
    EXPECT_EQ(call_keep_alive(record), c.expected);
  }
}

TEST(ConnectRepositoryTask, OpensWithTheCallsConnectionSetting) {
  std::mutex mutex;
  std::vector<uint32_t> settings;
  auto connection = std::make_shared<RecordingConnection>();
  // connection is captured by value, but mutex and settings by reference, so this opener is usable
  // only while the test's locals live.
  revision::set_connection_opener(
      [&, connection](revision::ConnectionTarget target, base::Id16) -> storage::Task<revision::ConnectOutcome> {
        std::lock_guard lock(mutex);
        settings.push_back(target.connection_setting);
        co_return connection;
      });
  auto record = common_with_call_id("call-45");
  // The opener must see this 77 for the connect made inside the call.
  record.connection_option = 77;
  {
    Call call(record);
    auto connected = call.spawn(connect_repository_task(revision::ConnectRequest{"vesks://host/repo", "", "call-45", {}}));
    auto outcome = base::block_on(connected.join());
    // The outer result is the join's and the inner one the connect's; both must have succeeded.
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  }
  // Run without a Call, the task has no call's setting to take and connects with 0, the second
  // entry expected below.
  auto outside = base::block_on(connect_repository_task(revision::ConnectRequest{"vesks://host/repo", "", "", {}}));
  testing::restore_frame_connection_opener();
  ASSERT_TRUE(outside.has_value());
  // Read without the lock, because both connects have finished and no opener call is running.
  EXPECT_EQ(settings, (std::vector<uint32_t>{77, 0}));
}

class SelectBranchForCall : public revision::testing::BranchTest {
 protected:
  // Gives the error's text, or a marker on success, so that one EXPECT_EQ covers both. An error of
  // another kind fails the check here, and its text is still returned for comparison.
  std::string failure(const Result<base::Id16, error_set::MetadataOpError>& result) {
    if (result) return "<success>";
    EXPECT_TRUE(result.error().inner.is<error_set::InvalidArguments>()) << revision::testing::describe(result);
    return std::string(result.error().inner.text());
  }
};

TEST_F(SelectBranchForCall, ANamedBranchIsResolved) {
  const base::Id16 feature = revision::testing::id_of(0xF1);
  // Stored as "feature" and asked for as "Feature", so the lookup must not depend on case.
  put_mapping("feature", feature);
  put_value("branch-metadata", feature, revision::testing::address_of(0x0D));
  auto chosen = base::block_on(select_branch_for_call(repository(), "Feature"));
  ASSERT_TRUE(chosen.has_value()) << revision::testing::describe(chosen);
  EXPECT_EQ(*chosen, feature);

  // Unknown here and on the server, by name and by id alike.
  EXPECT_EQ(failure(base::block_on(select_branch_for_call(repository(), "nowhere"))), "branch 'nowhere' not found");
  // Thirty-two hex digits have the form of a 16-byte id, so this text can be read as an id as well
  // as a name.
  const std::string unknown_id(32, 'e');
  EXPECT_EQ(failure(base::block_on(select_branch_for_call(repository(), unknown_id))),
            "branch '" + unknown_id + "' not found");
}

TEST_F(SelectBranchForCall, WithoutANameTheWorkingCopysBranchIsTaken) {
  // A failed lookup is passed on as it is: no stored branch and no working tree to read one from.
  auto without_tree = base::block_on(select_branch_for_call(repository(), std::nullopt));
  EXPECT_EQ(failure(without_tree), "repository context has no working-tree path");

  // A working copy whose anchor (here the file of an earlier version) names no branch.
  revision::testing::TempDir tree;
  std::filesystem::create_directories(tree.path() / ".vesk");
  { std::ofstream(tree.path() / ".vesk" / "current", std::ios::binary) << std::string(48, '\0'); }
  // Unlike the fixture's repository(), this context has the path of the tree, so the lookup can
  // reach the anchor file. content, mutable_store and repository_id are the fixture's members; the
  // last hides the function of the same name above.
  auto working_copy = std::make_shared<revision::RepositoryContext>(revision::with_write_token(
      revision::new_repository_context(tree.path(), content, mutable_store, repository_id, revision::testing::id_of(0x11),
                                       revision::connection_state::Offline{}, nullptr, true),
      base::block_on(revision::acquire_write_token(tree.path()))));
  // An empty name counts as no name, just like the nullopt used in the other lookups.
  EXPECT_EQ(failure(base::block_on(select_branch_for_call(working_copy, ""))),
            "no current branch to operate on; specify --branch");

  const base::Id16 main_branch = revision::testing::id_of(0xB0);
  // The same context is asked again after the anchor names a branch, so the earlier answer of no
  // branch must not stick.
  ASSERT_TRUE(base::block_on(revision::store_current_anchor_branch(working_copy, main_branch)).has_value());
  auto chosen = base::block_on(select_branch_for_call(working_copy, std::nullopt));
  ASSERT_TRUE(chosen.has_value()) << revision::testing::describe(chosen);
  EXPECT_EQ(*chosen, main_branch);
}

}  // namespace
}  // namespace vesk::api
