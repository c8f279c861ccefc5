// Subscribing a repository to its server's notifications through the C exports, against a scripted
// notification client: one subscription per repository, events of the loop reaching the subscribing
// caller after its call has returned and until the unsubscribe, whose end event then follows, and
// the failures (no remote, no client for the endpoint's scheme, not subscribed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "api/notification/notification_bodies.h"
#include "base/call_event.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "notification/notification_client.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_fixture.h"
#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"
#include "api/support/frame_hooks.h"

namespace vesk::api {
namespace {

// Runs the subscribe and unsubscribe exports against an in-process client. The fixture registers a
// factory for the `notifytest` scheme and replaces the connection opener, so subscribing a
// repository that has a remote leads to a ScriptedClient. That client spawns a loop which shares a
// ScriptedServer with the test: the test raises `events_asked`, and the loop answers each request
// with this event type. EventTypes records what the callback receives, and since events can arrive
// after the export has returned, tests poll for them with `eventually`.
constexpr uint32_t kLoopEvent = 181;  // branch created

// The types of the events of one call, in the order the callback saw them.
class EventTypes {
 public:
  // Static so that it fits the C callback type; the recorder arrives through `context` and must
  // outlive the subscription, not just the subscribing call.
  static void callback(const VeskEvent* event, void* context) {
    auto* self = static_cast<EventTypes*>(context);
    std::string message;
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      std::memcpy(&result, event->data.bytes, sizeof result);
      // The text is copied because the recorder keeps it after the callback returns. A null
      // message leaves it empty.
      if (result.result.message.ptr != nullptr) message.assign(result.result.message.ptr, result.result.message.len);
    }
    std::lock_guard lock(self->mutex_);
    if (event->type == VESK_EVENT_RESULT) self->result_message_ = message;
    // Log events are left out so that tests can compare exact lists and counts.
    if (event->type != VESK_EVENT_LOG) self->types_.push_back(event->type);
  }
  // Returns a copy made under the lock, so the caller can inspect it while further events arrive.
  std::vector<uint32_t> types() {
    std::lock_guard lock(mutex_);
    return types_;
  }
  std::string result_message() {
    std::lock_guard lock(mutex_);
    return result_message_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> types_;
  std::string result_message_;
};

template <class F>
bool eventually(F done) {
  // Checks about every millisecond for up to five seconds, so a missing event fails the test
  // instead of hanging it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The condition is evaluated once more, also after success, so it must have no side effects and
  // must still hold then.
  return done();
}

// A client whose loop sends one event each time the test asks for one, until it is cancelled.
struct ScriptedServer {
  std::atomic<int> subscribes{0};
  // Requests not yet answered: the test sets it and the loop takes one per round, so 2 gives two
  // events in two rounds.
  std::atomic<int> events_asked{0};
  std::atomic<int> loops_running{0};
  std::vector<std::string> endpoints;
};

class ScriptedClient final : public notification::NotificationClient {
 public:
  explicit ScriptedClient(ScriptedServer& server) : server_(server) {}

  asio::awaitable<storage::TransportResult<notification::NotificationSubscription>> subscribe(
      base::Id16 repository_id) override {
    ++server_.subscribes;
    auto cancel = std::make_shared<notification::SubscriptionCancel>();
    // Counted before the spawn, so the loop shows as running even if it has not had its first
    // turn.
    ++server_.loops_running;
    auto task = base::spawn(loop(server_, cancel, repository_id));
    // The holder gets both the cancel flag, which asks the loop to stop, and the task, which tells
    // when it has.
    co_return notification::NotificationSubscription{std::move(task), cancel};
  }

 private:
  // Static, with its own share of the flag, because the loop outlives `subscribe` and must not
  // depend on the client object. The server is only referenced and has to outlive the loop.
  static asio::awaitable<void> loop(ScriptedServer& server, std::shared_ptr<notification::SubscriptionCancel> cancel,
                                    base::Id16 repository_id) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The flag is read once per round, so a cancelled loop still finishes its current wait of
    // about a millisecond before it ends.
    while (!cancel->is_cancelled()) {
      if (server.events_asked.load() > 0) {
        --server.events_asked;
        // The loop is handed no callback; the event reaches the subscriber through the call under
        // which the loop was spawned.
        base::send_call_event_data(kLoopEvent, repository_id);
      }
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Lowered after the last possible send, so a count of zero means no loop will send again.
    --server.loops_running;
  }

  ScriptedServer& server_;
};

class ScriptedFactory final : public notification::NotificationClientFactory {
 public:
  explicit ScriptedFactory(ScriptedServer& server) : server_(server) {}
  std::shared_ptr<notification::NotificationClient> create(notification::NotificationConnection,
                                                           std::string url) override {
    // Recorded so that a test can see which endpoint was used: the connection's url, not the
    // `remote_url` in the config file.
    server_.endpoints.push_back(url);
    return std::make_shared<ScriptedClient>(server_);
  }

 private:
  ScriptedServer& server_;
};

void write_watched_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written before an
  // export reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

class NotificationOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered anew for each test because the factory refers to this fixture's server, which is
    // destroyed with the test.
    notification::register_notification_client_factory("notifytest", std::make_shared<ScriptedFactory>(server));
    // The opener reads `connection_url` when it is called, so a test can change the url between
    // subscribes. It captures `this`, which is why TearDown has to put the usual opener back.
    revision::set_connection_opener([this](revision::ConnectionTarget target, base::Id16) -> storage::Task<revision::ConnectOutcome> {
      revision::RemoteConnectionRef connection =
          std::make_shared<revision::testing::RecordingConnection>(revision::ConnectionTarget{connection_url, "", 0});
      co_return connection;
    });
  }
  void TearDown() override { testing::restore_frame_connection_opener(); }

  // A repository with a remote, or without one.
  std::string make_repository(bool with_remote = true) {
    const std::filesystem::path root = tree.path() / std::to_string(++repositories);
    std::string id(16, '\0');
    // The counter names the directory and sets the first id byte, so the second repository gets
    // directory 2 and an id starting with 2, distinct from the first.
    id[0] = static_cast<char>(repositories);
    write_watched_file(root / ".vesk" / "id", id);
    write_watched_file(root / ".vesk" / "instance", std::string(16, '\x17'));
    if (with_remote) write_watched_file(root / ".vesk" / "config.toml", "remote_url = \"vesks://server\"\n");
    return root.string();
  }

  // Without a host the callback is null as well, for calls where only the return code matters.
  int32_t subscribe(const std::string& root, EventTypes* host = nullptr) {
    VeskCommonArgs common{};
    common.repository_path = VeskStringView{root.data(), root.size()};
    return vesk_notification_subscribe(&common, nullptr, host, host ? &EventTypes::callback : nullptr);
  }
  int32_t unsubscribe(const std::string& root, EventTypes* host = nullptr) {
    VeskCommonArgs common{};
    common.repository_path = VeskStringView{root.data(), root.size()};
    return vesk_notification_unsubscribe(&common, nullptr, host, host ? &EventTypes::callback : nullptr);
  }

  ScriptedServer server;
  std::string connection_url = "notifytest://server";
  revision::testing::TempDir tree;
  int repositories = 0;
};

TEST_F(NotificationOperations, OneSubscriptionPerRepositoryWhoseEventsReachTheSubscriberUntilItEnds) {
  const std::string root = make_repository();
  EventTypes subscriber;
  ASSERT_EQ(subscribe(root, &subscriber), 0) << subscriber.result_message();
  // A repeated subscribe succeeds but does not reach the client again, so the count stays at 1.
  EXPECT_EQ(subscribe(root), 0);
  EXPECT_EQ(server.subscribes.load(), 1);
  EXPECT_EQ(server.endpoints, std::vector<std::string>{"notifytest://server"});

  // The subscribing call has returned; the loop's events still reach its caller, and its end event
  // waits for the unsubscribe.
  server.events_asked = 2;
  // One result and two loop events make three.
  ASSERT_TRUE(eventually([&] { return subscriber.types().size() == 3; }));
  EXPECT_EQ(subscriber.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, kLoopEvent, kLoopEvent}));

  EventTypes leaving;
  EXPECT_EQ(unsubscribe(root, &leaving), 0) << leaving.result_message();
  EXPECT_EQ(server.loops_running.load(), 0) << "the unsubscribe returns once the loop has ended";
  // Polled because the end event may reach the subscriber after the unsubscribe has returned; it
  // is the fourth.
  EXPECT_TRUE(eventually([&] { return subscriber.types().size() == 4; }));
  EXPECT_EQ(subscriber.types().back(), uint32_t{VESK_EVENT_END});

  EventTypes again;
  EXPECT_EQ(unsubscribe(root, &again), -1);
  EXPECT_EQ(again.result_message(), "notifications not available when offline");
}

TEST_F(NotificationOperations, TheLibraryShutdownEndsEverySubscription) {
  const std::string first = make_repository(), second = make_repository();
  EventTypes one, two;
  ASSERT_EQ(subscribe(first, &one), 0);
  ASSERT_EQ(subscribe(second, &two), 0);
  EXPECT_TRUE(notification_subscriptions_active());
  // Blocks until the shutdown coroutine is done, so the two checks below need no polling.
  base::block_on(end_notification_subscriptions());
  EXPECT_FALSE(notification_subscriptions_active());
  EXPECT_EQ(server.loops_running.load(), 0);
  for (EventTypes* host : {&one, &two}) {
    EXPECT_TRUE(eventually([&] { return !host->types().empty() && host->types().back() == VESK_EVENT_END; }));
  }
  // The shutdown also dropped the registration, so a later unsubscribe finds nothing to end.
  EXPECT_EQ(unsubscribe(first), -1);
}

TEST_F(NotificationOperations, FailuresLeaveNothingSubscribed) {
  struct Case {
    const char* name;
    bool with_remote;
    std::string url;
    const char* message;
  };
  const Case cases[] = {
      {"no remote", false, "notifytest://server", "notifications not available when offline"},
      {"no client for the scheme", true, "nobody://server", "notification service type not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the subscribe, since the scheme of this url selects the client factory.
    connection_url = c.url;
    const std::string root = make_repository(c.with_remote);
    EventTypes host;
    EXPECT_EQ(subscribe(root, &host), -1);
    EXPECT_EQ(host.result_message(), c.message);
    EXPECT_EQ(unsubscribe(root), -1) << "nothing was subscribed";
  }
  // Both cases failed before a client was asked to subscribe.
  EXPECT_EQ(server.subscribes.load(), 0);

  const std::string missing = (tree.path() / "no-repository").string();
  std::filesystem::create_directories(missing);
  // A directory without `.vesk` gives its own code, 45, not the -1 of the cases above.
  EXPECT_EQ(subscribe(missing), 45);
}

}  // namespace
}  // namespace vesk::api
