/*
 * Checks the lock client in both directions against a loopback server: the requests it encodes and
 * the locks or resources it decodes. SetUp opens a channel and connects a client with fixed
 * tokens. Each test then prepares the server's answers or a script of failures, makes a call, and
 * inspects the result together with the calls the server recorded. Answers and scripts must be in
 * place before the call they affect.
 */
#include "transport/grpc/lock_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "revision/util/log_capture.h"
#include "revision/util/run_task.h"
#include "transport/grpc/loopback_lock_admin.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::grpc {
namespace {

using revision::testing::LogCapture;
using revision::testing::run;
using testing::FixedAuthorizer;
using testing::LoopbackLockAdmin;
using transport::testing::failure_text;

const RepositoryId kRepository = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Each byte differs from its neighbour, id_of(1) being 1, 2, 3 and so on, so a shifted or
// shortened id would not compare equal.
base::Id16 id_of(uint8_t seed) {
  base::Id16 id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(seed + i);
  return id;
}

base::Address address_from_seed(uint8_t seed) {
  base::Address address;
  for (size_t i = 0; i < address.bytes.size(); ++i) address.bytes[i] = static_cast<uint8_t>(seed + i);
  return address;
}

// The raw bytes as a string, the form in which ids and hashes travel in the messages.
std::string bytes(const auto& value) { return std::string(value.bytes.begin(), value.bytes.end()); }

// Takes branch and hash as plain strings rather than typed ids so that tests can pass wrong
// lengths. The lock time stays unset unless the caller adds it.
zub::lock::Lock wire_lock(std::string branch, std::string hash, std::string description, std::string owner) {
  zub::lock::Lock lock;
  lock.mutable_resource()->set_branch(std::move(branch));
  lock.mutable_resource()->set_hash(std::move(hash));
  lock.mutable_resource()->set_description(std::move(description));
  lock.set_owner(std::move(owner));
  return lock;
}

class LockClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto holder = run(get_grpc_channel(server.url(), {}, false));
    ASSERT_TRUE(holder) << failure_text(holder);
    // The second token is the one expected later in the authorization header, as "Bearer repo".
    authorizer = std::make_shared<FixedAuthorizer>(AuthorizedTokens{"user", "repo", "me"});
    client = run(connect_lock_client(*holder, AuthorizationInputs{authorizer, "", "", kRepository, std::chrono::hours(1)}));
  }
  // The second resource has an empty description, so both a filled and an empty one are sent.
  const std::vector<LockResource> resources{{"a.txt", id_of(1), address_from_seed(100)}, {"", id_of(2), address_from_seed(200)}};

  LoopbackLockAdmin server;
  // Shared with the client so that a test can read how many identity walks it made.
  std::shared_ptr<FixedAuthorizer> authorizer;
  std::shared_ptr<LockClient> client;
};

TEST_F(LockClientTest, LockCallsAdminLockWheneverAnOwnerIsGiven) {
  struct Case {
    std::optional<std::string> owner;
    const char* method;
  };
  // The presence of an owner picks the method, not its text: an empty string still goes to
  // AdminLock.
  const Case cases[] = {{std::nullopt, "Lock"}, {"alice", "AdminLock"}, {"", "AdminLock"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(run(client->lock(resources, c.owner)));
    // The record is copied, since calls() returns a temporary vector.
    const auto call = server.calls().back();
    EXPECT_EQ(call.method, c.method);
    // Both request kinds are parsed as AdminLockRequest; a body sent to Lock simply yields an
    // empty owner.
    zub::lock::AdminLockRequest request;
    ASSERT_TRUE(request.ParseFromString(call.request));
    ASSERT_EQ(request.resources_size(), 2);
    EXPECT_EQ(request.resources(0).branch(), bytes(id_of(1)));
    EXPECT_EQ(request.resources(0).hash(), bytes(address_from_seed(100)));
    EXPECT_EQ(request.resources(0).description(), "a.txt");
    EXPECT_EQ(request.owner(), c.owner.value_or(""));
    // The owner field travels only when it holds text.
    zub::lock::LockRequest without_owner;
    *without_owner.mutable_resources() = request.resources();
    // A LockRequest with the same resources gives the length without an owner. The real body must
    // be longer exactly when the owner has text, which the parsed value alone cannot show.
    EXPECT_EQ(call.request.size() > without_owner.SerializeAsString().size(), c.owner && !c.owner->empty());
    EXPECT_EQ(call.headers.find("authorization")->second, "Bearer repo");
    // Metadata keys ending in -bin carry binary values in gRPC, so the server sees the sixteen raw
    // bytes.
    EXPECT_EQ(call.headers.find("zub-repository-id-bin")->second, std::string(kRepository.begin(), kRepository.end()));
  }
}

TEST_F(LockClientTest, QuerySendsOnlyTheFiltersGiven) {
  ASSERT_TRUE(run(client->query(std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_EQ(server.calls().back().method, "Query");
  // With no filter set, the message encodes to zero bytes.
  EXPECT_EQ(server.calls().back().request, "");

  ASSERT_TRUE(run(client->query(std::nullopt, std::nullopt, std::string("dir/a.txt"))));
  zub::lock::QueryRequest path_only;
  ASSERT_TRUE(path_only.ParseFromString(server.calls().back().request));
  EXPECT_FALSE(path_only.has_branch());
  EXPECT_FALSE(path_only.has_owner());
  EXPECT_EQ(path_only.path(), "dir/a.txt");

  ASSERT_TRUE(run(client->query(id_of(5), std::string(), std::nullopt)));
  zub::lock::QueryRequest branch_and_empty_owner;
  ASSERT_TRUE(branch_and_empty_owner.ParseFromString(server.calls().back().request));
  EXPECT_EQ(branch_and_empty_owner.branch(), bytes(id_of(5)));
  // An empty owner is still a filter: the field is present on the wire, unlike the path that was
  // not given.
  EXPECT_TRUE(branch_and_empty_owner.has_owner());
  EXPECT_FALSE(branch_and_empty_owner.has_path());
}

TEST_F(LockClientTest, LocksAreReadAsTheServerListsThem) {
  auto timed = wire_lock(bytes(id_of(1)), bytes(address_from_seed(100)), "a.txt", "alice");
  timed.mutable_locked_at()->set_seconds(12);
  // Expected as 12345 milliseconds: 12 * 1000 plus 345, with the remaining nanoseconds cut off.
  timed.mutable_locked_at()->set_nanos(345678901);
  // Both fields are one byte short and are read as zero values, while the rest of the lock is
  // kept.
  auto short_fields = wire_lock(bytes(id_of(2)).substr(0, 15), bytes(address_from_seed(200)).substr(0, 31), "b", "bob");
  // Surplus bytes are ignored: the leading ones still give id_of(3) and address_from_seed(50).
  auto long_fields = wire_lock(bytes(id_of(3)) + "tail", bytes(address_from_seed(50)) + "tail", "c", "carol");
  zub::lock::Lock without_resource;
  without_resource.set_owner("dave");
  auto before_epoch = wire_lock("", "", "d", "erin");
  // A time before the epoch is read as 0, the same as an absent one.
  before_epoch.mutable_locked_at()->set_seconds(-5);
  auto far_future = wire_lock("", "", "e", "frank");
  // INT64_MAX seconds times 1000 does not fit in 64 bits, so the time saturates at UINT64_MAX.
  far_future.mutable_locked_at()->set_seconds(INT64_MAX);
  server.answer_locks({timed, short_fields, long_fields, without_resource, before_epoch, far_future});

  const std::vector<LockInfo> expected{
      {"a.txt", id_of(1), address_from_seed(100), "alice", 12345},
      {"b", {}, {}, "bob", 0},
      {"c", id_of(3), address_from_seed(50), "carol", 0},
      {"", {}, {}, "dave", 0},
      {"d", {}, {}, "erin", 0},
      {"e", {}, {}, "frank", UINT64_MAX},
  };
  auto status = run(client->status(resources));
  ASSERT_TRUE(status) << failure_text(status);
  EXPECT_EQ(*status, expected);
  EXPECT_EQ(server.calls().back().method, "Status");
  // Query lists its locks in a different response field than Status, so the same conversion is
  // checked through both.
  auto queried = run(client->query(std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(queried) << failure_text(queried);
  EXPECT_EQ(*queried, expected);
}

TEST_F(LockClientTest, AnAnswerAboveTheLibrarysDefaultLimitIsRead) {
  // The description alone exceeds the limit by 1024 bytes, so the whole message must exceed it
  // too.
  const std::string description(kDefaultReceiveLimit + 1024, 'd');
  server.answer_locks({wire_lock(bytes(id_of(1)), bytes(address_from_seed(100)), description, "alice")});
  auto queried = run(client->query(std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(queried) << failure_text(queried);
  ASSERT_EQ(queried->size(), 1u);
  EXPECT_EQ((*queried)[0].description.size(), description.size());
}

TEST_F(LockClientTest, UnlockAnswersWhatTheServerReleased) {
  zub::lock::Resource released;
  released.set_branch(bytes(id_of(9)));
  // Only the hash is one byte short: it is read as a zero address while the branch beside it
  // survives.
  released.set_hash(bytes(address_from_seed(90)).substr(0, 31));
  released.set_description("z");
  server.answer_released({released});
  auto result = run(client->unlock(resources));
  ASSERT_TRUE(result) << failure_text(result);
  EXPECT_EQ(*result, (std::vector<LockResource>{{"z", id_of(9), {}}}));
  zub::lock::UnlockRequest request;
  ASSERT_TRUE(request.ParseFromString(server.calls().back().request));
  EXPECT_EQ(request.resources_size(), 2);

  ASSERT_TRUE(run(client->unlock({})));
  // The earlier unlock had a body, so an empty last request proves that an empty list still
  // reaches the server.
  EXPECT_EQ(server.calls().back().request, "");
}

TEST_F(LockClientTest, OverloadWaitsAndALostChannelReconnectsWithTheLineLoggedPerPass) {
  LogCapture log;
  server.script({::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy"),
                 ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy"),
                 ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gone")});
  const auto started = std::chrono::steady_clock::now();
  auto result = run(client->lock(resources, std::nullopt));
  ASSERT_TRUE(result) << failure_text(result);
  // Two overload answers mean two waits, which together must take at least 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  // Three scripted failures and the call that succeeds.
  EXPECT_EQ(server.calls().size(), 4u);
  // Neither the retries nor the reconnect asks for the identity again.
  EXPECT_EQ(authorizer->walks.load(), 1);
  int lines = 0;
  for (const auto& record : log.take()) {
    if (record.target == "vesk_transport::grpc::lock_client") {
      EXPECT_EQ(record.message, "Locking resources");
      EXPECT_EQ(record.level, 2u);
      ++lines;
    }
  }
  // Four calls but two lines: the overload retries stay within the first pass, and the reconnect
  // after UNAVAILABLE starts the second.
  EXPECT_EQ(lines, 2);
}

TEST_F(LockClientTest, StatusesOtherThanOverloadAndLossEndTheCall) {
  struct Case {
    ::grpc::StatusCode code;
    error_set::ErrorKind kind;
  };
  const Case cases[] = {{::grpc::StatusCode::PERMISSION_DENIED, error_set::ErrorKind::NotAuthorized},
                        {::grpc::StatusCode::NOT_FOUND, error_set::ErrorKind::NotFound},
                        {::grpc::StatusCode::UNIMPLEMENTED, error_set::ErrorKind::NotSupported}};
  for (const Case& c : cases) {
    const size_t before = server.calls().size();
    // Only one failure is scripted, so a client that retried would succeed and fail the assertion
    // below.
    server.script({::grpc::Status(c.code, "no")});
    auto result = run(client->unlock(resources));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().inner.kind(), c.kind);
    // The server is shared by the cases, so the count is compared with the one taken before this
    // call.
    EXPECT_EQ(server.calls().size(), before + 1);
  }
}

}  // namespace
}  // namespace vesk::transport::grpc
