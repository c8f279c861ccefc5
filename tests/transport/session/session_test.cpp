#include "transport/session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/runtime/join_set.h"
#include "error_set/traced_text.h"
#include "revision/util/run_task.h"
#include "transport/connection/fake_services.h"
#include "transport/support/failure_text.h"

namespace vesk::transport {
namespace {

using revision::testing::run;
using testing::FakeStorage;
using testing::internal_error;
using testing::Traced;
using transport::testing::failure_text;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const base::Id16 kRepository = [] {
  base::Id16 id;
  id.bytes.fill(7);
  return id;
}();

std::string display(const Traced& error) { return error_set::traced_to_string(error); }

// Waits until `done` holds, for at most a second: background releases run on the runtime.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// A connection whose storage group connected with three storage clients.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    for (uint32_t i = 0; i < 3; ++i) storages.push_back(std::make_shared<FakeStorage>(10 * (i + 1)));
    connection->set_storage_pool(build_storage_pool({storages.begin(), storages.end()}));
    connection->storage_ready->settle({});
  }

  SharedSession start(const std::string& call_id = "call") {
    auto session = run(start_session(connection, call_id, kRepository));
    EXPECT_TRUE(session) << failure_text(session);
    return session ? *session : nullptr;
  }
  static uint32_t id_of(const SharedSession& session) { return session->started()->session_id; }
  int authorizes() const {
    int n = 0;
    for (const auto& storage : storages) n += storage->authorizes.load();
    return n;
  }
  std::vector<uint32_t> released() const {
    std::vector<uint32_t> out;
    for (const auto& storage : storages) {
      auto ids = storage->released();
      out.insert(out.end(), ids.begin(), ids.end());
    }
    return out;
  }

  std::vector<std::shared_ptr<FakeStorage>> storages;
  SharedConnection connection = std::make_shared<Connection>(ConnectionParts{{}, "fake://server.test", "", "", nullptr});
};

TEST_F(SessionTest, APoolStartsOneSessionPerClientAndHandsThemOutInTurn) {
  auto first = start();
  EXPECT_EQ(authorizes(), 3);
  std::vector<uint32_t> ids{id_of(first)};
  for (int i = 0; i < 3; ++i) ids.push_back(id_of(start()));
  EXPECT_EQ(authorizes(), 3);
  EXPECT_THAT(std::vector<uint32_t>(ids.begin(), ids.begin() + 3), UnorderedElementsAre(10, 20, 30));
  EXPECT_EQ(ids[3], ids[0]);
  for (const auto& storage : storages) EXPECT_THAT(storage->call_ids(), ElementsAre("call"));
  EXPECT_EQ(connection->sessions.size(), 1u);
}

TEST_F(SessionTest, DifferentCallsGetDifferentSessions) {
  auto first = start("call-1");
  auto second = start("call-2");
  EXPECT_EQ(authorizes(), 6);
  EXPECT_NE(id_of(first), id_of(second));
  EXPECT_EQ(connection->sessions.size(), 2u);
}

TEST_F(SessionTest, ConcurrentStartsShareThePoolRecordedFirstAndReleaseTheirOwn) {
  for (const auto& storage : storages) storage->authorize_delay = std::chrono::milliseconds(20);
  auto ids = run([](SharedConnection connection) -> asio::awaitable<std::vector<uint32_t>> {
    base::JoinSet<TransportResult<SharedSession>> starts;
    starts.spawn(start_session(connection, "call", kRepository));
    starts.spawn(start_session(connection, "call", kRepository));
    std::vector<uint32_t> out;
    for (;;) {
      auto joining = starts.join_next();
      auto joined = co_await std::move(joining);
      if (!joined) break;
      out.push_back((**joined).value()->started()->session_id);
    }
    co_return out;
  }(connection));
  EXPECT_EQ(authorizes(), 6);
  // The surplus sessions are released before their start returns, each exactly once.
  auto gone = released();
  EXPECT_EQ(gone.size(), 3u);
  for (uint32_t id : ids) EXPECT_THAT(gone, ::testing::Not(::testing::Contains(id)));
  auto pool = connection->sessions.find(SessionKey{kRepository, "call"});
  ASSERT_TRUE(pool);
  std::vector<uint32_t> pooled;
  for (const auto& session : (*pool)->sessions) pooled.push_back(id_of(session));
  for (uint32_t id : ids) EXPECT_THAT(pooled, ::testing::Contains(id));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released().size(), 3u);
}

TEST_F(SessionTest, ADeadPoolIsReleasedOnceAndReplacedByNewSessions) {
  std::vector<uint32_t> old_ids;
  {
    auto session = start();
    old_ids.push_back(id_of(session));
  }
  clear_connection_sessions(*connection);
  EXPECT_TRUE(eventually([&] { return released().size() == 3; }));
  auto fresh = start();
  EXPECT_EQ(authorizes(), 6);
  EXPECT_THAT(old_ids, ::testing::Not(::testing::Contains(id_of(fresh))));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released().size(), 3u);
}

TEST_F(SessionTest, OneFailedAuthorizeFailsTheStartAndRecordsNothing) {
  storages[1]->authorize_error = internal_error("refused");
  auto session = run(start_session(connection, "call", kRepository));
  ASSERT_FALSE(session);
  EXPECT_EQ(display(session.error()), "refused");
  auto storage = connection->storage_pool();
  EXPECT_EQ(storage->session_pools.size(), 0u);
  EXPECT_EQ(storage->session_repositories.size(), 0u);
  EXPECT_EQ(connection->sessions.size(), 0u);
  // The two sessions that did start are not left open on the server.
  EXPECT_TRUE(eventually([&] { return released().size() == 2; }));
}

TEST_F(SessionTest, AFailedStorageGroupMarksTheConnectionButAMissingPoolDoesNot) {
  auto unready = std::make_shared<Connection>(ConnectionParts{{}, "fake://a.test", "", "", nullptr});
  unready->storage_ready->settle({});
  auto missing = run(start_session(unready, "call", kRepository));
  EXPECT_EQ(display(missing.error()), "not connected");
  EXPECT_FALSE(unready->failed());

  auto failed = std::make_shared<Connection>(ConnectionParts{{}, "fake://b.test", "", "", nullptr});
  failed->storage_ready->settle(std::unexpected(internal_error("storage down")));
  auto down = run(start_session(failed, "call", kRepository));
  EXPECT_EQ(display(down.error()), "storage down");
  EXPECT_TRUE(failed->failed());
}

TEST_F(SessionTest, APendingSessionKeepsItsFailureUntilReset) {
  int populates = 0;
  auto pending = new_pending_session([&]() -> asio::awaitable<TransportResult<SharedSession>> {
    populates += 1;
    if (populates == 1) co_return std::unexpected(internal_error("no server"));
    auto starting = start_session(connection, "call", kRepository);
    co_return co_await std::move(starting);
  });
  for (int i = 0; i < 2; ++i) {
    auto client = run(get_or_populate_session(*pending));
    ASSERT_FALSE(client);
    EXPECT_EQ(display(client.error()), "no server");
  }
  EXPECT_EQ(populates, 1);
  reset_session(*pending);
  auto client = run(get_or_populate_session(*pending));
  ASSERT_TRUE(client) << failure_text(client);
  EXPECT_EQ(populates, 2);
  auto same = run(get_or_populate_session(*pending));
  EXPECT_EQ(same->session_id, client->session_id);
}

TEST_F(SessionTest, ConcurrentUsersOfOnePendingSessionPopulateOnce) {
  std::atomic<int> populates = 0;
  auto pending = new_pending_session([&]() -> asio::awaitable<TransportResult<SharedSession>> {
    populates += 1;
    auto sleeping = testing::sleep_for(std::chrono::milliseconds(10));
    co_await std::move(sleeping);
    auto starting = start_session(connection, "call", kRepository);
    co_return co_await std::move(starting);
  });
  auto ids = run([](SharedSession pending) -> asio::awaitable<std::vector<uint32_t>> {
    base::JoinSet<TransportResult<SessionClient>> users;
    for (int i = 0; i < 4; ++i) users.spawn(get_or_populate_session(*pending));
    std::vector<uint32_t> out;
    for (;;) {
      auto joining = users.join_next();
      auto joined = co_await std::move(joining);
      if (!joined) break;
      out.push_back((**joined).value().session_id);
    }
    co_return out;
  }(pending));
  EXPECT_EQ(populates.load(), 1);
  EXPECT_THAT(ids, ::testing::Each(ids.front()));
}

TEST_F(SessionTest, APendingSessionCannotStandForAnother) {
  auto pending = new_pending_session([]() -> asio::awaitable<TransportResult<SharedSession>> {
    co_return new_pending_session([]() -> asio::awaitable<TransportResult<SharedSession>> {
      co_return std::unexpected(internal_error("never"));
    });
  });
  auto client = run(get_or_populate_session(*pending));
  EXPECT_EQ(display(client.error()), "nested pending session");
}

TEST_F(SessionTest, ResettingAStartedSessionDropsEveryPoolOfItsConnection) {
  auto one = start("call-1");
  start("call-2");
  EXPECT_EQ(connection->sessions.size(), 2u);
  reset_session(*one);
  EXPECT_EQ(connection->sessions.size(), 0u);
  start("call-2");
  EXPECT_EQ(authorizes(), 9);
}

TEST_F(SessionTest, RemovingOneKeyLeavesTheOthers) {
  start("call-1");
  start("call-2");
  remove_session(*connection, kRepository, "call-1");
  remove_session(*connection, kRepository, "missing");
  EXPECT_EQ(connection->sessions.size(), 1u);
  EXPECT_TRUE(connection->sessions.contains(SessionKey{kRepository, "call-2"}));
}

TEST_F(SessionTest, RequestsGoToTheSessionsClientWithItsId) {
  auto session = start();
  const uint32_t id = id_of(session);
  auto fetched = run(session_get(*session, {}));
  ASSERT_TRUE(fetched) << failure_text(fetched);
  auto answers = run(session_query(*session, {{}, {}}));
  ASSERT_TRUE(answers) << failure_text(answers);
  EXPECT_THAT(*answers, ElementsAre(id, id));
  auto target = session->started();
  auto* storage = static_cast<FakeStorage*>(target->client.get());
  EXPECT_THAT(storage->requests(), ElementsAre(id));
}

TEST_F(SessionTest, APutWithoutSessionFailsAndLetsThePayloadGo) {
  auto pending = new_pending_session([]() -> asio::awaitable<TransportResult<SharedSession>> {
    co_return std::unexpected(internal_error("no session"));
  });
  auto bytes = std::make_shared<std::vector<uint8_t>>(16, 1);
  auto payload = storage::SharedBytes::with_owner(bytes, *bytes);
  std::weak_ptr<std::vector<uint8_t>> watch = bytes;
  bytes.reset();
  auto put = run(session_put(*pending, {}, {}, std::move(payload)));
  EXPECT_EQ(display(put.error()), "no session");
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vesk::transport
