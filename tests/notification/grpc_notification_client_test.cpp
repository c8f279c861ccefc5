/*
 * Subscribes the gRPC notification client to a loopback server in the same process and checks
 * three outputs: the events given to the process-wide call event sender, the calls the server
 * kept, and the client's log lines. A subscription test steers the server with scripted refusals,
 * queued events and a closing status, or cancels from the client side. Events arrive on other
 * threads, so the tests block in EventLog::wait_for until a given type number is there: 186 is the
 * first event of a running subscription and 187 its last. The event log outlives the single test,
 * so the fixture clears it before it installs the sender. A last test looks only at which URL
 * schemes find the gRPC factory.
 */
#include "notification/grpc_notification_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/call_event.h"
#include "error_set/traced_text.h"
#include "notification/loopback_notification.h"
#include "notification/server_events.h"
#include "revision/util/log_capture.h"
#include "revision/util/run_task.h"
#include "transport/grpc/loopback_lock_admin.h"

namespace vesk::notification {
namespace {

using revision::testing::LogCapture;
using revision::testing::run;
using testing::LoopbackNotification;
using transport::grpc::AuthorizedTokens;
using transport::grpc::testing::FixedAuthorizer;

// client_lines compares this with the record's target for equality, so the log checks depend on
// the client logging under exactly this name.
constexpr std::string_view kTarget = "vesk_notification::client";

// Pacing without waits.
constexpr base::RetryDelay kNoWait{0, 0, 0, 10, 0.0f};

// The events a subscription sent, with the texts copied while they were alive.
struct SentEvent {
  uint32_t type = 0;
  std::string id;  // the 16 bytes of the branch or repository id
  std::string user;
  // Filled for types 184 and 185 only, one entry per resource in the order of the event.
  std::vector<std::string> descriptions;
};

// The sender is installed as the address of a static function, which carries no object, so the log
// it writes to has to be a single one reachable through get().
class EventLog {
 public:
  static EventLog& get() {
    static EventLog log;
    return log;
  }
  // Copies everything it needs before returning: the payload holds texts as pointer and length,
  // and the shared_ptr parameter is gone once the call ends.
  static void record(const VeskEvent& event, std::shared_ptr<const void>) {
    SentEvent sent{event.type, {}, {}, {}};
    const auto* bytes = reinterpret_cast<const char*>(event.data.bytes);
    // The type number alone tells which struct the payload bytes hold, so each branch must cast to
    // the struct of its own type.
    if (event.type == 183) {
      const auto& data = *reinterpret_cast<const BranchPushedEventData*>(event.data.bytes);
      // The id is raw bytes that may include zeros, hence the explicit length of 16.
      sent.id.assign(reinterpret_cast<const char*>(data.branch), 16);
      sent.user.assign(data.user_id.ptr, data.user_id.len);
    } else if (event.type == 184 || event.type == 185) {
      const auto& data = *reinterpret_cast<const ResourceEventData*>(event.data.bytes);
      sent.id.assign(reinterpret_cast<const char*>(data.branch), 16);
      sent.user.assign(data.user_id.ptr, data.user_id.len);
      for (size_t i = 0; i < data.resources.len; ++i) {
        sent.descriptions.emplace_back(data.resources.data[i].ptr, data.resources.data[i].len);
      }
    } else {
      // The other types these tests receive (181, 186 and 187) have their 16-byte id at the very
      // start of the payload.
      sent.id.assign(bytes, 16);
    }
    auto& log = get();
    // Taken only after the copying is done, so a waiting test thread is held up just for the
    // append.
    std::lock_guard guard(log.lock_);
    log.events_.push_back(std::move(sent));
    log.changed_.notify_all();
  }
  // Without this, a 187 left over from one test would satisfy wait_for in the next one at once.
  void clear() {
    std::lock_guard guard(lock_);
    events_.clear();
  }
  // The events sent so far, once one of `type` is among them (or the time is up).
  std::vector<SentEvent> wait_for(uint32_t type, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock guard(lock_);
    // The predicate is checked before the first sleep, so an event that came earlier is not
    // missed. The result is ignored on purpose: after a timeout the caller gets what is there and
    // its own expectation fails, instead of the test hanging.
    changed_.wait_for(guard, timeout, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const SentEvent& e) { return e.type == type; });
    });
    // A copy of the whole log made under the lock, with events of all types and not just the
    // awaited one.
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

std::vector<uint32_t> types_of(const std::vector<SentEvent>& events) {
  std::vector<uint32_t> out;
  for (const auto& event : events) out.push_back(event.type);
  return out;
}

std::vector<std::string> client_lines(LogCapture& log) {
  std::vector<std::string> out;
  for (auto& record : log.take()) {
    if (record.target == kTarget) out.push_back(std::move(record.message));
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so the server starts with its own port, no
// script, no queued events and no closing status.
class NotificationClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EventLog::get().clear();
    base::set_call_event_sender(&EventLog::record);
    // Gives the bytes 0xa0 to 0xaf. As all 16 differ, a shortened or reordered id would show in
    // the comparisons.
    for (size_t i = 0; i < 16; ++i) repository.bytes[i] = static_cast<uint8_t>(0xa0 + i);
  }
  // The sender is global, so it is taken out again before the next test starts.
  void TearDown() override { base::set_call_event_sender(nullptr); }

  std::shared_ptr<NotificationClient> client(std::string url, NotificationRetry retry = {kNoWait, kNoWait}) {
    // The three tokens differ so that a mix-up is visible: the first test expects "repo" in the
    // authorization header.
    auto authorizer = std::make_shared<FixedAuthorizer>(AuthorizedTokens{"user", "repo", "me"});
    // The first delay of the retry pair paces connecting, the second subscribing. The tests that
    // lower the fourth value to 2 get three attempts from it: the first one and two retries.
    GrpcNotificationClientFactory factory(retry);
    return factory.create(NotificationConnection{{}, authorizer, "", ""}, std::move(url));
  }
  std::string repository_bytes() const { return std::string(repository.bytes.begin(), repository.bytes.end()); }
  std::string repository_hex() const { return base::id16_to_hex_string(repository); }

  LoopbackNotification server;
  base::Id16 repository;
};

TEST_F(NotificationClientTest, RetriedSubscriptionDeliversTheServerEventsInOrder) {
  LogCapture log;
  // The server uses up one status per call, so calls one and two are refused and the third is
  // accepted.
  server.script({::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "not yet"),
                 ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "not yet")});
  auto subscription = run(client(server.url())->subscribe(repository));
  ASSERT_TRUE(subscription) << error_set::traced_to_string(subscription.error());
  EventLog::get().wait_for(186);

  Event created;
  created.mutable_branch_created()->set_branch(std::string(16, 'c'));
  Event pushed;
  pushed.mutable_branch_pushed()->set_branch(std::string(16, 'p'));
  pushed.mutable_branch_pushed()->set_user_id("alice");
  Event locked;
  locked.mutable_resource_locked()->set_user_id("bob");
  locked.mutable_resource_locked()->add_resources()->set_description("a.txt");
  locked.mutable_resource_locked()->add_resources()->set_description("b.txt");
  Event unlocked;
  // No resource is added here, which leaves the client without a branch to report; the id is
  // expected as 16 zero bytes below.
  unlocked.mutable_resource_unlocked()->set_user_id("carol");
  Event other;
  other.mutable_other()->set_type("custom");
  Event obliterate;
  obliterate.mutable_obliterate()->set_repository(repository_bytes());
  // The custom and obliterate events stand between others to show that the loop goes on after an
  // event that yields no record.
  for (const Event* event : {&created, &pushed, &other, &locked, &obliterate, &unlocked}) server.push(*event);
  // The server writes its queued events before it looks at the closing status, so closing right
  // after the pushes loses none of them.
  server.close(::grpc::Status::OK);

  const auto events = EventLog::get().wait_for(187);
  // Six events were pushed but four appear between 186 and 187, since the custom and obliterate
  // ones are not passed on.
  EXPECT_THAT(types_of(events), ::testing::ElementsAre(186, 181, 183, 184, 185, 187));
  EXPECT_EQ(events.front().id, repository_bytes());
  EXPECT_EQ(events[1].id, std::string(16, 'c'));
  EXPECT_EQ(events[2].user, "alice");
  EXPECT_THAT(events[3].descriptions, ::testing::ElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(events[4].user, "carol");
  EXPECT_EQ(events[4].id, std::string(16, '\0'));
  EXPECT_EQ(events.back().id, repository_bytes());

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back().repository, repository_bytes());
  EXPECT_EQ(calls.back().headers.find("authorization")->second, "Bearer repo");
  // gRPC carries metadata whose key ends in "-bin" as raw binary, so the value is compared with
  // the 16 bytes and not with their hex text.
  EXPECT_EQ(calls.back().headers.find("vesk-partition-bin")->second, repository_bytes());
  EXPECT_EQ(calls.back().headers.find("zub-repository-id-bin")->second, repository_bytes());

  // The 187 event does not tell whether the loop's last lines are logged yet, and there is nothing
  // to wait on for them, so they get a short pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto lines = client_lines(log);
  // The braces are filled with 1, 2 and 3 below. The format string is put together at run time, so
  // fmt needs fmt::runtime to accept it.
  const std::string attempt = "Attempt {} to subscribe to repository stream " + repository_hex();
  std::vector<std::string> subscribing;
  int failures = 0;
  int processed = 0;
  for (const auto& line : lines) {
    if (line.starts_with("Attempt ")) subscribing.push_back(line);
    if (line.starts_with("Subscription to stream failure: UNAVAILABLE")) ++failures;
    if (line.starts_with("Processing notification event ")) ++processed;
  }
  EXPECT_THAT(subscribing, ::testing::ElementsAre(fmt::format(fmt::runtime(attempt), 1),
                                                  fmt::format(fmt::runtime(attempt), 2),
                                                  fmt::format(fmt::runtime(attempt), 3)));
  EXPECT_EQ(failures, 2);
  // All six pushed events are logged as processed, including the two that give no record.
  EXPECT_EQ(processed, 6);
  EXPECT_THAT(lines, ::testing::Contains("Subscription to stream successful"));
  EXPECT_THAT(lines, ::testing::Contains("Entering notification event loop for " + repository_hex()));
  EXPECT_THAT(lines, ::testing::Contains("Notification stream closed for " + repository_hex()));
  EXPECT_THAT(lines, ::testing::Contains("Exiting notification event loop for " + repository_hex()));
}

TEST_F(NotificationClientTest, UnauthenticatedEndsAtOnceWhileOtherRefusalsAreRetried) {
  struct Case {
    ::grpc::StatusCode code;
    bool subscribed;
    // The calls the server sees for this case alone, the refused one included.
    size_t calls;
  };
  const Case cases[] = {{::grpc::StatusCode::UNAUTHENTICATED, false, 1},
                        {::grpc::StatusCode::PERMISSION_DENIED, true, 2}};
  // The server keeps its calls across the cases, so each case is measured as a difference: the
  // total is 1 after the first and 3 after the second, which gives 3 - 1 = 2.
  size_t before = 0;
  for (const Case& c : cases) {
    server.script({::grpc::Status(c.code, "refused")});
    auto subscription = run(client(server.url())->subscribe(repository));
    EXPECT_EQ(subscription.has_value(), c.subscribed);
    if (!subscription) {
      EXPECT_THAT(error_set::traced_to_string(subscription.error()),
                  ::testing::HasSubstr("not authorized for notifications"));
    } else {
      // The second case leaves a live stream behind. It is cancelled and its 187 awaited so that
      // the loop has reported its end before the test goes on.
      subscription->cancel->cancel();
      EventLog::get().wait_for(187);
    }
    EXPECT_EQ(server.calls().size() - before, c.calls);
    before = server.calls().size();
  }
}

TEST_F(NotificationClientTest, RefusalsBeyondTheBudgetFailWithoutLoopEvents) {
  // Exactly as many refusals as attempts are allowed. A fourth attempt would find the script
  // empty, be accepted and turn the expected failure into a success.
  server.script({::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "no"), ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "no"),
                 ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "no")});
  auto subscription = run(client(server.url(), {kNoWait, {0, 0, 0, 2, 0.0f}})->subscribe(repository));
  ASSERT_FALSE(subscription);
  EXPECT_EQ(subscription.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_THAT(error_set::traced_to_string(subscription.error()), ::testing::HasSubstr("subscribing to stream"));
  EXPECT_EQ(server.calls().size(), 3u);
  // With a timeout of zero this only looks at the log, and empty() demands that no event of any
  // type was sent, not merely no 186.
  EXPECT_TRUE(EventLog::get().wait_for(186, std::chrono::seconds(0)).empty());
}

TEST_F(NotificationClientTest, ConnectFailuresAreRetriedThenReportedWithContext) {
  LogCapture log;
  // The URL has a scheme but no host, so connecting fails without the loopback server being
  // involved. Only the connect budget is cut to two retries.
  auto subscription = run(client("vesk://", {{0, 0, 0, 2, 0.0f}, kNoWait})->subscribe(repository));
  ASSERT_FALSE(subscription);
  EXPECT_THAT(error_set::traced_to_string(subscription.error()), ::testing::HasSubstr("connecting to notification service"));
  std::vector<std::string> connecting;
  for (const auto& line : client_lines(log)) {
    if (line.starts_with("Connecting to notification endpoint")) connecting.push_back(line);
  }
  // The first attempt is logged without a number and the retries count from 2, so two retries make
  // three lines.
  EXPECT_THAT(connecting, ::testing::ElementsAre("Connecting to notification endpoint vesk://",
                                                 "Connecting to notification endpoint vesk:// (attempt 2)",
                                                 "Connecting to notification endpoint vesk:// (attempt 3)"));
}

TEST_F(NotificationClientTest, CancellingEndsTheLoopQuietlyAndStillReportsTheEnd) {
  LogCapture log;
  auto subscription = run(client(server.url())->subscribe(repository));
  ASSERT_TRUE(subscription);
  EventLog::get().wait_for(186);
  subscription->cancel->cancel();
  EXPECT_THAT(types_of(EventLog::get().wait_for(187)), ::testing::ElementsAre(186, 187));
  // The server notices a cancelled call by polling between short waits, so the test has to wait
  // for it.
  EXPECT_TRUE(server.wait_cancelled(std::chrono::seconds(10)));
  const auto lines = client_lines(log);
  EXPECT_THAT(lines, ::testing::Contains("Exiting notification event loop for " + repository_hex()));
  // That line belongs to a stream the server ended, as in the first test; a cancel must leave it
  // out.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Notification stream closed"))));
}

TEST_F(NotificationClientTest, AStreamThatFailsEndsTheLoopWithTheReceiveError) {
  LogCapture log;
  auto subscription = run(client(server.url())->subscribe(repository));
  ASSERT_TRUE(subscription);
  // The stream was accepted already, so this status reaches the client as a receive error. The
  // retry budget does not apply: the loop ends with 187 and no second 186 follows.
  server.close(::grpc::Status(::grpc::StatusCode::ABORTED, "server going away"));
  EXPECT_THAT(types_of(EventLog::get().wait_for(187)), ::testing::ElementsAre(186, 187));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(client_lines(log),
              ::testing::Contains("Failed to receive notification event: ABORTED: server going away"));
}

TEST_F(NotificationClientTest, AnEventThatFailsToDecodeEndsTheLoop) {
  LogCapture log;
  auto subscription = run(client(server.url())->subscribe(repository));
  ASSERT_TRUE(subscription);
  Event broken;
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the client rejects the text, and no 183 is
  // recorded for the event.
  broken.mutable_branch_pushed()->set_user_id("\xff\xfe not text");
  server.push(broken);
  EXPECT_THAT(types_of(EventLog::get().wait_for(187)), ::testing::ElementsAre(186, 187));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(client_lines(log),
              ::testing::Contains(::testing::StartsWith("Failed to receive notification event: INTERNAL")));
}

// Linked with the remote parts, the registration installs their gRPC factory itself.
TEST(NotificationRegistry, TheGrpcFactoryServesItsSevenSchemesOnly) {
  register_remote_notification_clients();
  const auto shared = find_notification_client_factory("https");
  ASSERT_NE(std::dynamic_pointer_cast<GrpcNotificationClientFactory>(shared), nullptr);
  for (const char* scheme : {"vesk", "vesks", "zub", "zubs", "grpc", "grpcs"}) {
    // Compares the pointers, so the schemes must share one factory object and not merely have
    // factories of the same type.
    EXPECT_EQ(find_notification_client_factory(scheme), shared) << scheme;
  }
  EXPECT_EQ(find_notification_client_factory("http"), nullptr);
}

}  // namespace
}  // namespace vesk::notification
