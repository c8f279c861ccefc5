#include "transport/grpc/admin_client.h"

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

const RepositoryId kRepository = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

base::AddressWithId address_with_id(uint8_t seed, bool zero_id) {
  base::AddressWithId value;
  for (size_t i = 0; i < 32; ++i) value.address.bytes[i] = static_cast<uint8_t>(seed + i);
  if (!zero_id) {
    for (size_t i = 0; i < 16; ++i) value.id.bytes[i] = static_cast<uint8_t>(seed * 3 + i);
  }
  return value;
}

class AdminClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto holder = run(get_grpc_channel(server.url(), {}, false));
    ASSERT_TRUE(holder) << failure_text(holder);
    auto authorizer = std::make_shared<FixedAuthorizer>(AuthorizedTokens{"user", "repo", "me"});
    client = run(connect_admin_client(*holder, AuthorizationInputs{authorizer, "", "", kRepository, std::chrono::hours(1)}));
    generation = &(*holder)->generation;
  }
  std::vector<std::string> lines(LogCapture& log) {
    std::vector<std::string> out;
    for (auto& record : log.take()) {
      if (record.target == "vesk_transport::grpc::admin_client") out.push_back(std::move(record.message));
    }
    return out;
  }

  LoopbackLockAdmin server;
  std::shared_ptr<AdminClient> client;
  std::atomic<uint32_t>* generation = nullptr;
};

TEST_F(AdminClientTest, RequestCarriesTheHashAndTheIdAlsoWhenTheIdIsZero) {
  for (const bool zero_id : {false, true}) {
    const auto address = address_with_id(40, zero_id);
    auto result = run(client->obliterate(address));
    ASSERT_TRUE(result) << failure_text(result);
    const auto call = server.calls().back();
    EXPECT_EQ(call.method, "Obliterate");
    zub::rpc::ObliterateRequest request;
    ASSERT_TRUE(request.ParseFromString(call.request));
    ASSERT_TRUE(request.has_address());
    EXPECT_EQ(request.address().hash(), std::string(address.address.bytes.begin(), address.address.bytes.end()));
    EXPECT_EQ(request.address().context(), std::string(address.id.bytes.begin(), address.id.bytes.end()));
    EXPECT_EQ(call.headers.find("authorization")->second, "Bearer repo");
    EXPECT_EQ(call.headers.find("vesk-partition-bin")->second, std::string(kRepository.begin(), kRepository.end()));
  }
}

TEST_F(AdminClientTest, ResendAfterAReconnectLogsTheLineAgain) {
  const auto address = address_with_id(1, false);
  {
    LogCapture log;
    server.script({::grpc::Status(::grpc::StatusCode::UNKNOWN, "reset")});
    ASSERT_TRUE(run(client->obliterate(address)));
    const std::string line = "Initiating remote obliterate for address " + base::address_with_id_to_string(address);
    EXPECT_THAT(lines(log), ::testing::ElementsAre(line, line));
    EXPECT_EQ(generation->load(), 2u);
  }
  LogCapture quiet(base::LogLevel::Info);
  ASSERT_TRUE(run(client->obliterate(address)));
  EXPECT_THAT(lines(quiet), ::testing::IsEmpty());
}

TEST_F(AdminClientTest, OverloadIsSentAgainAfterGrowingWaits) {
  server.script({::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy"),
                 ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy")});
  const auto started = std::chrono::steady_clock::now();
  auto result = run(client->obliterate(address_with_id(2, false)));
  ASSERT_TRUE(result) << failure_text(result);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_EQ(server.calls().size(), 3u);
}

TEST_F(AdminClientTest, PermissionDeniedFailsAtOnceWithoutReconnecting) {
  server.script({::grpc::Status(::grpc::StatusCode::PERMISSION_DENIED, "no")});
  auto result = run(client->obliterate(address_with_id(3, false)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().inner.kind(), error_set::ErrorKind::NotAuthorized);
  EXPECT_EQ(server.calls().size(), 1u);
  EXPECT_EQ(generation->load(), 1u);
}

}  // namespace
}  // namespace vesk::transport::grpc
