/*
 * Checks how a shared gRPC channel is reconnected and how a failed call's status becomes either a
 * retry or an error. The reconnection tests open a channel to a loopback server, pass
 * reconnect_channel the generation the caller last saw, then read the result, the channel's
 * generation counter and the captured log lines. The status tests need no server: they feed
 * statuses straight to handle_call_status and watch the back-off object it updates.
 */
#include "transport/grpc/reconnect_channel.h"

#include <grpcpp/grpcpp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/util/log_capture.h"
#include "transport/grpc/loopback_environment.h"
#include "revision/util/run_task.h"

namespace vesk::transport::grpc {
namespace {

using revision::testing::run;
using revision::testing::LogCapture;
using testing::LoopbackEnvironment;

// Pacing without waits: every back-off step sleeps 0 ms.
constexpr RetryBackoff kNoWait{0, 0, 0, 10, 0.0f};

// Remembers that set_failed was called; the flag is never cleared, so one owner serves one
// channel.
struct FlagOwner final : ChannelOwner {
  void set_failed() override { failed = true; }
  bool failed = false;
};

// Take has to remove what it returns: the give-up test calls this twice on one log and expects the
// second result to hold only later lines.
std::vector<std::string> messages(LogCapture& log) {
  std::vector<std::string> out;
  for (auto& record : log.take()) out.push_back(std::move(record.message));
  return out;
}

// Both callers report generation 1 as broken. The first moves the channel to 2; the second finds 1
// already outdated and succeeds without connecting again, so the counter ends at 2, not 3.
TEST(ReconnectChannel, QueuedCallersShareOneReconnection) {
  LoopbackEnvironment server;
  auto channel = run(get_grpc_channel(server.url(), {}, false));
  ASSERT_TRUE(channel);
  const auto before = (*channel)->current_channel();
  LogCapture log;
  // The channel is a by-value parameter, so the coroutine frame owns a reference until both
  // spawned tasks, which use the dereferenced channel, have been joined.
  auto results = run([](SharedGrpcChannel channel) -> asio::awaitable<std::vector<bool>> {
    auto a = base::spawn(reconnect_channel(*channel, 1, kNoWait));
    auto b = base::spawn(reconnect_channel(*channel, 1, kNoWait));
    auto first = co_await a.join();
    auto second = co_await b.join();
    // Two layers are checked: that the task was joined with a result, and that the reconnection
    // inside it succeeded.
    co_return std::vector<bool>{first && *first, second && *second};
  }(*channel));
  EXPECT_THAT(results, ::testing::ElementsAre(true, true));
  EXPECT_EQ((*channel)->generation.load(), 2u);
  EXPECT_NE((*channel)->current_channel(), before);
  const auto lines = messages(log);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& m) { return m.starts_with("Reconnected to "); }),
            1);
  EXPECT_THAT(lines, ::testing::Contains(fmt::format("Reconnecting to {} attempt 1 / 10", (*channel)->url.text)));
  EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex(
                         "gRPC reconnection to .* complete in [0-9]+ms \\(1 -> 2\\)")));
}

// With a limit of 10 an eleventh attempt is still made, logged as "attempt 11 / 10", before giving
// up. Generation 0 then marks the channel as permanently failed.
TEST(ReconnectChannel, GivesUpAfterElevenAttemptsForGood) {
  auto server = std::make_unique<LoopbackEnvironment>();
  auto owner = std::make_shared<FlagOwner>();
  auto channel = run(get_grpc_channel(server->url(), owner, false));
  ASSERT_TRUE(channel);
  // Stopping the server after the channel is open leaves the channel's URL pointing at nothing, so
  // each attempt fails.
  server.reset();
  LogCapture log;
  auto failed = run(reconnect_channel(**channel, 1, kNoWait));
  ASSERT_FALSE(failed);
  EXPECT_THAT(error_set::traced_to_string(failed.error()), ::testing::HasSubstr("gRPC connection to "));
  EXPECT_EQ((*channel)->generation.load(), 0u);
  EXPECT_TRUE(owner->failed);

  const auto lines = messages(log);
  std::vector<std::string> attempts;
  for (const auto& line : lines) {
    if (line.starts_with("Reconnecting to ")) attempts.push_back(line);
  }
  ASSERT_EQ(attempts.size(), 11u);
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_THAT(attempts[i], ::testing::EndsWith(fmt::format("attempt {} / 10", i + 1)));
  }
  EXPECT_EQ(lines.back(), "Reconnect attempts exhausted, giving up");

  // Generation 5 matches neither 0 nor any earlier value, yet the call still fails, and the empty
  // log shows that no new attempt was started.
  auto later = run(reconnect_channel(**channel, 5, kNoWait));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().inner.kind(), error_set::ErrorKind::Disconnected);
  EXPECT_TRUE(messages(log).empty());
}

// One back-off object lives across the loop because it carries the attempt count: calls 1 to 60
// return RetryCall, and call 61 returns the SlowDown error.
TEST(CallStatus, OverloadIsRetriedUntilTheAttemptsAreUsedUp) {
  RetryBackoff backoff{0, 0, 0, 60, 0.0f};
  const error_set::GrpcStatus overloaded{static_cast<int32_t>(error_set::GrpcCode::ResourceExhausted), "busy"};
  int retries = 0;
  for (;;) {
    auto outcome = run(handle_call_status(backoff, overloaded));
    if (std::holds_alternative<RetryCall>(outcome)) {
      ++retries;
      continue;
    }
    EXPECT_EQ(std::get<1>(outcome).inner.kind(), error_set::ErrorKind::SlowDown);
    break;
  }
  EXPECT_EQ(retries, 60);
}

TEST(CallStatus, OtherStatusesBecomeTheirErrorsAtOnce) {
  struct Case {
    error_set::GrpcCode code;
    error_set::ErrorKind kind;
  };
  const Case cases[] = {
      {error_set::GrpcCode::Unavailable, error_set::ErrorKind::Disconnected},
      {error_set::GrpcCode::Unknown, error_set::ErrorKind::Disconnected},
      {error_set::GrpcCode::NotFound, error_set::ErrorKind::NotFound},
      {error_set::GrpcCode::PermissionDenied, error_set::ErrorKind::NotAuthorized},
      {error_set::GrpcCode::OutOfRange, error_set::ErrorKind::Oversized},
      {error_set::GrpcCode::Unimplemented, error_set::ErrorKind::NotSupported},
      {error_set::GrpcCode::Unauthenticated, error_set::ErrorKind::Internal},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so the final check on attempts shows that this status alone
    // consumed no retry.
    RetryBackoff backoff = kCallRetryBackoff;
    auto outcome = run(handle_call_status(backoff, {static_cast<int32_t>(c.code), "m"}));
    ASSERT_FALSE(std::holds_alternative<RetryCall>(outcome));
    EXPECT_EQ(std::get<1>(outcome).inner.kind(), c.kind) << static_cast<int>(c.code);
    EXPECT_EQ(backoff.attempts, 0u);
  }
}

}  // namespace
}  // namespace vesk::transport::grpc
