// The remote connection of a repository: how the attempt is started, what its slot answers in each
// state, and the contexts derived for other repositories on the same server.
#include "revision/repository/remote_connect.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/runtime/semaphore.h"
#include "base/runtime/spawn.h"
#include "revision/repository/repository_fixture.h"

namespace vesk::revision {
namespace {

using testing::id_of;
using testing::is_kind;
using testing::make_context;
using testing::run;
using testing::ScriptedConnectJob;

// Held as an optional because start_remote_connect also takes std::nullopt, which means no remote
// is configured; tests that need the text itself dereference it.
const std::optional<std::string> kRemoteUrl = "vesks://host/team/repo";

// Wraps a bare transport error in the traced form a ConnectOutcome carries, so a scripted job can
// co_return failure(error_set::Disconnected{}) where another job co_returns a connection.
ConnectOutcome failure(error_set::TransportError error) {
  return std::unexpected(error_set::make_traced(std::move(error)));
}

// The scripted job would succeed if it ran, so a NoRemote answer can only come from the attempt
// never having started.
TEST(RemoteConnect, WithoutARemoteNoTaskIsStartedAndRequestsFailWithNoRemote) {
  ScriptedConnectJob job([](ConnectRequest) -> storage::Task<ConnectOutcome> {
    co_return std::make_shared<testing::RecordingConnection>();
  });
  struct Case {
    bool offline;
    std::optional<std::string> remote_url;
  };
  // Either condition is enough alone: offline with an address, online without one, and both
  // together.
  for (const Case& c : {Case{true, kRemoteUrl}, Case{false, std::nullopt}, Case{true, std::nullopt}}) {
    auto context = make_context(start_remote_connect(id_of(1), c.offline, "call", c.remote_url, std::nullopt));
    EXPECT_TRUE(is_kind(run(get_remote_connection(*context)), error_set::ErrorKind::NoRemote));
  }
  // Counted after the requests as well as the starts, so asking an offline slot for its connection
  // must not start an attempt either.
  EXPECT_EQ(job.runs.load(), 0);
}

TEST(RemoteConnect, TheJobGetsOwnedCopiesOfWhatTheAttemptNeeds) {
  auto connection = std::make_shared<testing::RecordingConnection>();
  ScriptedConnectJob job([connection](ConnectRequest) -> storage::Task<ConnectOutcome> { co_return connection; });
  auto context = make_context(start_remote_connect(id_of(7), false, "call-7", kRemoteUrl, std::nullopt));
  auto got = run(get_remote_connection(*context));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), connection.get());
  ASSERT_EQ(job.requests.size(), 1u);
  EXPECT_EQ(job.requests[0].remote_url, *kRemoteUrl);
  // A missing identity reaches the job as an empty string, not as an absent value.
  EXPECT_EQ(job.requests[0].identity, "");
  EXPECT_EQ(job.requests[0].call_id, "call-7");
  EXPECT_EQ(job.requests[0].repository_id, id_of(7));

  auto with_identity = make_context(start_remote_connect(id_of(7), false, "call-8", kRemoteUrl, "someone"));
  // The wait comes before requests[1] is read, because the second entry exists only once this
  // context's own attempt has run the job.
  ASSERT_TRUE(run(get_remote_connection(*with_identity)));
  EXPECT_EQ(job.requests[1].identity, "someone");
}

// A failure is kept as the slot's final state: three requests give the same error kind from one
// run, so nothing retries within the life of a context.
TEST(RemoteConnect, AFailedAttemptIsTheAnswerOfEveryLaterRequest) {
  ScriptedConnectJob job([](ConnectRequest) -> storage::Task<ConnectOutcome> {
    co_return failure(error_set::Disconnected{});
  });
  auto context = make_context(start_remote_connect(id_of(1), false, "call", kRemoteUrl, std::nullopt));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(is_kind(run(get_remote_connection(*context)), error_set::ErrorKind::Disconnected));
  }
  EXPECT_EQ(job.runs.load(), 1);
}

TEST(RemoteConnect, AnAttemptEndingInNoRemoteLeavesTheSlotOffline) {
  ScriptedConnectJob job([](ConnectRequest) -> storage::Task<ConnectOutcome> {
    co_return failure(error_set::NoRemote{});
  });
  auto context = make_context(start_remote_connect(id_of(1), false, "call", kRemoteUrl, std::nullopt));
  EXPECT_TRUE(is_kind(run(get_remote_connection(*context)), error_set::ErrorKind::NoRemote));
  // The first request may still have waited for the attempt; this one asks after it has ended and
  // must get the same answer without a second run.
  EXPECT_TRUE(is_kind(run(get_remote_connection(*context)), error_set::ErrorKind::NoRemote));
  EXPECT_EQ(job.runs.load(), 1);
}

TEST(RemoteConnect, WaitersWhileConnectingShareOneAttempt) {
  // Starts with no permits, so the job stays suspended in acquire until the test adds one.
  auto release = std::make_shared<base::Semaphore>(0);
  auto connection = std::make_shared<testing::RecordingConnection>();
  ScriptedConnectJob job([release, connection](ConnectRequest) -> storage::Task<ConnectOutcome> {
    auto permit = co_await release->acquire(1);
    co_return connection;
  });
  auto context = make_context(start_remote_connect(id_of(1), false, "call", kRemoteUrl, std::nullopt));
  // The context and the semaphore are passed as parameters, which are kept in the coroutine's own
  // frame, so the body does not depend on captures in the temporary closure.
  auto both = run([](RepositoryRef context, std::shared_ptr<base::Semaphore> release)
                      -> asio::awaitable<std::pair<ConnectOutcome, ConnectOutcome>> {
    auto first = base::spawn(get_remote_connection(*context));
    auto second = base::spawn(get_remote_connection(*context));
    // The job cannot finish before this permit arrives, so both requests are spawned while the
    // attempt is still open. Adding it earlier would let the test pass without any sharing of a
    // pending attempt.
    release->add_permits(1);
    auto a = co_await first.join();
    auto b = co_await second.join();
    // Each join gives a result around the task's own; value() removes that outer layer and leaves
    // the ConnectOutcome, whether connection or error.
    co_return std::pair<ConnectOutcome, ConnectOutcome>(std::move(a.value()), std::move(b.value()));
  }(context, release));
  ASSERT_TRUE(both.first && both.second);
  EXPECT_EQ(both.first->get(), connection.get());
  EXPECT_EQ(both.second->get(), connection.get());
  EXPECT_EQ(job.runs.load(), 1);
}

TEST(RemoteConnect, AJobThatThrowsEndsTheAttemptWithConnectTaskFailed) {
  ScriptedConnectJob job([](ConnectRequest) -> storage::Task<ConnectOutcome> {
    throw std::runtime_error("connection job broke");
    // Never reached, but a co_return is what makes the lambda a coroutine. Without it the
    // exception would leave the call that creates the task instead of surfacing when the task is
    // awaited.
    co_return failure(error_set::NoRemote{});
  });
  auto context = make_context(start_remote_connect(id_of(1), false, "call", kRemoteUrl, std::nullopt));
  for (int i = 0; i < 2; ++i) {
    auto outcome = run(get_remote_connection(*context));
    ASSERT_TRUE(is_kind(outcome, error_set::ErrorKind::Internal));
    // The text is fixed: the exception's own message, "connection job broke", does not appear in
    // it. The second pass shows that the slot keeps this outcome too.
    EXPECT_EQ(testing::error_text(outcome), "connect task failed");
  }
}

// No ScriptedConnectJob exists here, so the attempt goes through the opener set with
// set_connection_opener, and the session start on the returned connection can be observed.
TEST(RemoteConnect, WithoutAnInstalledJobTheTransportOpenerIsUsed) {
  auto connection = std::make_shared<testing::RecordingConnection>();
  std::vector<std::pair<ConnectionTarget, base::Id16>> opened;
  set_connection_opener([&](ConnectionTarget target, base::Id16 id) -> storage::Task<ConnectOutcome> {
    opened.emplace_back(std::move(target), id);
    co_return connection;
  });
  auto context = make_context(start_remote_connect(id_of(3), false, "call-3", kRemoteUrl, "me"));
  ASSERT_TRUE(run(get_remote_connection(*context)));
  // The opener refers to locals of this test, so it must not outlive them. Clearing it also sets
  // up the last step, which needs neither a job nor an opener.
  set_connection_opener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first.remote_url, *kRemoteUrl);
  EXPECT_EQ(opened[0].first.identity, "me");
  EXPECT_EQ(opened[0].second, id_of(3));
  ASSERT_EQ(connection->sessions.size(), 1u);
  EXPECT_EQ(connection->sessions[0], std::make_pair(std::string("call-3"), id_of(3)));

  auto no_transport = make_context(start_remote_connect(id_of(3), false, "call", kRemoteUrl, std::nullopt));
  // An address is configured, so the answer is NotSupported rather than NoRemote: there is a
  // remote, but nothing that can reach it.
  EXPECT_TRUE(is_kind(run(get_remote_connection(*no_transport)), error_set::ErrorKind::NotSupported));
}

TEST(RemoteConnect, ARepositoryWithoutAnIdGetsNoSession) {
  auto connection = std::make_shared<testing::RecordingConnection>();
  set_connection_opener([connection](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
    co_return connection;
  });
  // Calls the opening step directly, without a context or slot. The default-constructed id stands
  // for no repository: the connection is still returned, but no session is started on it.
  auto opened = run(open_repository_connection(ConnectRequest{*kRemoteUrl, "", "call", base::Id16{}}, 5));
  set_connection_opener(nullptr);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(connection->sessions.empty());
}

TEST(ConnectRepositoryRemote, ALinkedContextIsReachedThroughTheSourceConnectionsTarget) {
  auto source_connection =
      std::make_shared<testing::RecordingConnection>(ConnectionTarget{*kRemoteUrl, "me", 9});
  auto linked_connection = std::make_shared<testing::RecordingConnection>();
  std::vector<std::pair<ConnectionTarget, base::Id16>> opened;
  set_connection_opener([&](ConnectionTarget target, base::Id16 id) -> storage::Task<ConnectOutcome> {
    opened.emplace_back(std::move(target), id);
    co_return linked_connection;
  });
  // The source begins as Connected, so it needs no attempt of its own and the opener sees only the
  // opens for the derived contexts.
  RepositoryContext built = new_repository_context(std::filesystem::path("/tree"), nullptr, nullptr, id_of(1),
                                                   id_of(2), connection_state::Connected{source_connection},
                                                   nullptr, true);
  // Set before the context goes behind a shared pointer, so that the linked context can be checked
  // for taking the flag over from its source.
  built = set_direct_write(std::move(built), true);
  auto source = std::make_shared<RepositoryContext>(std::move(built));

  // The order matters below: the linked context is made first, so opened[0] belongs to repository
  // 4 and opened[1] to the layer.
  auto linked = run(connect_repository_remote(source, id_of(4)));
  auto layer = run(connect_layer_repository_remote(source, id_of(5)));
  set_connection_opener(nullptr);

  EXPECT_TRUE(linked->is_linked());
  EXPECT_FALSE(linked->is_layer());
  EXPECT_TRUE(layer->is_layer());
  EXPECT_FALSE(layer->is_linked());
  EXPECT_EQ(linked->repository_id(), id_of(4));
  // Only the repository id is replaced; the instance id, 2, stays that of the source, as both
  // share one working tree.
  EXPECT_EQ(linked->instance_id(), id_of(2));
  EXPECT_TRUE(linked->direct_write());
  EXPECT_EQ(linked->working_tree_root(), source->working_tree_root());
  // The slot is separate even though the server is the same, because the linked connection is
  // opened for repository 4 and not for repository 1.
  EXPECT_NE(linked->remote(), source->remote());
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].first.remote_url, *kRemoteUrl);
  EXPECT_EQ(opened[0].first.identity, "me");
  // The whole target is carried over from the source's connection, so the 9 given there must
  // arrive unchanged beside the address and identity.
  EXPECT_EQ(opened[0].first.connection_setting, 9u);
  EXPECT_EQ(opened[0].second, id_of(4));
  auto got = run(get_remote_connection(*linked));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), linked_connection.get());
}

// Deriving a context succeeds even when the source has no connection; the source's state shows
// only when the derived context is asked for one. A Failed source passes on its error kind, and an
// Offline source gives NoRemote.
TEST(ConnectRepositoryRemote, TheSourcesFailureBecomesTheLinkedContextsOutcome) {
  auto source = make_context(connection_state::Failed{error_set::make_traced(error_set::TransportError(error_set::Maintenance{}))});
  auto linked = run(connect_repository_remote(source, id_of(4)));
  EXPECT_TRUE(is_kind(run(get_remote_connection(*linked)), error_set::ErrorKind::Maintenance));
  auto offline = make_context(connection_state::Offline{});
  auto linked_offline = run(connect_repository_remote(offline, id_of(4)));
  EXPECT_TRUE(is_kind(run(get_remote_connection(*linked_offline)), error_set::ErrorKind::NoRemote));
}

}  // namespace
}  // namespace vesk::revision
