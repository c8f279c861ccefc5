/*
 * Request metadata is built here from a correlation id, a token and a repository id, and the tests
 * pin which values pass, which are left out and which refuse the request. Most cases work on the
 * OutgoingMetadata map alone, reading it through a helper that accepts exactly one entry per key.
 * The last test copies a built map into a gRPC call to a loopback server and compares the headers
 * that arrived, which covers the binary keys end to end.
 */
#include "transport/grpc/request_metadata.h"

#include <grpcpp/grpcpp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/loopback_environment.h"
#include "vesk/environment/v1/environment.grpc.pb.h"

namespace vesk::transport::grpc {
namespace {

// Control bytes and 0xff are not legal in a text header, so this id can only travel under a key
// ending in "-bin".
const RepositoryId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xff};
const std::string kIdBytes(reinterpret_cast<const char*>(kId.data()), kId.size());

// An absent key and a repeated key both give nullopt. Comparing with a value therefore also proves
// that no duplicate was left behind.
std::optional<std::string> only_value(const OutgoingMetadata& metadata, std::string_view key) {
  if (metadata.count(std::string(key)) != 1) return std::nullopt;
  return metadata.find(std::string(key))->second;
}

TEST(AttachRequestMetadata, HeaderValuesPassAreLeftOutOrRefuseTheRequest) {
  struct Case {
    std::string correlation_id;
    std::string token;
    std::optional<std::string> correlation;
    std::optional<std::string> authorization;
    std::optional<std::string> refused;  // the message of the refusal
  };
  // The message names the header but not its value, so a refused token does not show up in the
  // error text.
  const std::string refused_token = "invalid value for request header authorization";
  const std::string refused_correlation = "invalid value for request header x-marn-correlation-id";
  // Space (0x20) and tilde (0x7e) are the two ends of printable ASCII, so the third row pins both
  // borders. DEL (0x7f) in the next row is the first byte past the upper one.
  const Case cases[] = {
      {"corr-1", "tok", "corr-1", "Bearer tok", std::nullopt},
      {"", "", std::nullopt, std::nullopt, std::nullopt},
      {"spaces ok ~", "a.b-c_d", "spaces ok ~", "Bearer a.b-c_d", std::nullopt},
      // A correlation id with a control byte or DEL is not meant to travel: left out.
      {"del\x7f", "tok", std::nullopt, "Bearer tok", std::nullopt},
      {"nul\x01", "tok", std::nullopt, "Bearer tok", std::nullopt},
      {"line\nfeed", "", std::nullopt, std::nullopt, std::nullopt},
      // Meant to travel, but the library takes no such text value: the request is refused.
      {"with\ttab", "tok", std::nullopt, std::nullopt, refused_correlation},
      {"caf\xc3\xa9-\xe6\x97\xa5", "tok", std::nullopt, std::nullopt, refused_correlation},
      // A token is never left out: the request would go unauthenticated.
      {"corr-1", "line\nfeed", std::nullopt, std::nullopt, refused_token},
      {"corr-1", "tok\r", std::nullopt, std::nullopt, refused_token},
      {"corr-1", "t\xc3\xa9", std::nullopt, std::nullopt, refused_token},
      {"", "tab\t", std::nullopt, std::nullopt, refused_token},
  };
  for (const auto& c : cases) {
    OutgoingMetadata metadata;
    const ::grpc::Status status = attach_request_metadata(metadata, RequestMetadata{c.correlation_id, c.token, kId});
    // A refused row checks only the status. Its two header columns are not compared, since the
    // loop moves on here.
    if (c.refused) {
      EXPECT_EQ(status.error_code(), ::grpc::StatusCode::FAILED_PRECONDITION) << c.correlation_id << " " << c.token;
      EXPECT_EQ(status.error_message(), *c.refused) << c.correlation_id << " " << c.token;
      continue;
    }
    EXPECT_TRUE(status.ok()) << c.correlation_id << " " << c.token;
    // The map holds the 16 raw bytes; base64 for "-bin" keys is applied by gRPC when it sends
    // them.
    EXPECT_EQ(only_value(metadata, kPartitionKey), kIdBytes);
    EXPECT_EQ(only_value(metadata, kRepositoryIdKey), kIdBytes);
    EXPECT_EQ(only_value(metadata, kCorrelationKey), c.correlation) << c.correlation_id;
    EXPECT_EQ(only_value(metadata, kAuthorizationKey), c.authorization) << c.token;
  }
}

TEST(AttachRequestMetadata, ReplacesEarlierValuesAndSendsZeroIds) {
  // Two old authorization entries are needed to show that replacing erases all of them. Removing
  // just one would leave two values, and only_value would return nullopt.
  OutgoingMetadata metadata{{"authorization", "Bearer old"}, {"authorization", "Bearer older"},
                            {"vesk-partition-bin", "x"}, {"other", "kept"}};
  attach_request_metadata(metadata, RequestMetadata{"", "new", RepositoryId{}});
  EXPECT_EQ(only_value(metadata, kAuthorizationKey), "Bearer new");
  EXPECT_EQ(only_value(metadata, kPartitionKey), std::string(16, '\0'));
  EXPECT_EQ(only_value(metadata, kRepositoryIdKey), std::string(16, '\0'));
  EXPECT_EQ(only_value(metadata, "other"), "kept");
}

TEST(ServiceDecorations, BearerIsVisibleTextOrRefused) {
  OutgoingMetadata metadata{{"authorization", "Bearer old"}};
  // An empty token succeeds without touching the map, so the earlier header stays.
  EXPECT_TRUE(set_bearer_metadata(metadata, "").ok());
  EXPECT_EQ(only_value(metadata, kAuthorizationKey), "Bearer old");
  EXPECT_TRUE(set_bearer_metadata(metadata, "fresh").ok());
  EXPECT_EQ(only_value(metadata, kAuthorizationKey), "Bearer fresh");
  for (const char* bad : {"ctl\x01", "line\nfeed", "t\xc3\xa9", "tab\t"}) {
    // Each bad token gets a fresh map, so its emptiness afterwards proves that a refusal writes
    // nothing.
    OutgoingMetadata refused;
    const auto status = set_bearer_metadata(refused, bad);
    EXPECT_EQ(status.error_code(), ::grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_TRUE(refused.empty());
  }
}

TEST(ServiceDecorations, ZeroRepositoryIdAddsNothing) {
  OutgoingMetadata metadata;
  // An all-zero id is skipped here, while attach_request_metadata sends it as sixteen zero bytes.
  set_repository_id_metadata(metadata, RepositoryId{});
  EXPECT_TRUE(metadata.empty());
  set_repository_id_metadata(metadata, kId);
  EXPECT_EQ(only_value(metadata, kPartitionKey), kIdBytes);
  EXPECT_EQ(only_value(metadata, kRepositoryIdKey), kIdBytes);
}

TEST(AttachRequestMetadata, ServerReadsBothBinaryKeysAsTheIdBytes) {
  testing::LoopbackEnvironment server;
  auto channel = base::block_on(get_grpc_channel(server.url(), {}, true));
  ASSERT_TRUE(channel);
  OutgoingMetadata metadata;
  attach_request_metadata(metadata, RequestMetadata{"corr-1", "tok", kId});
  // Put into the map directly, past the checks of attach_request_metadata. The non-ASCII value
  // must neither reach the server nor make the call fail.
  metadata.emplace("x-utf8", "caf\xc3\xa9");
  ::grpc::ClientContext context;
  // Metadata has to be in the context before the call starts, and a ClientContext serves one call
  // only.
  add_to_context(metadata, context);
  auto stub = vesk::environment::v1::EnvironmentService::NewStub((*channel)->current_channel());
  vesk::environment::v1::EnvironmentGetResponse response;
  ASSERT_TRUE(stub->EnvironmentGet(&context, {}, &response).ok());
  const auto headers = server.last_headers();
  EXPECT_EQ(only_value(headers, kPartitionKey), kIdBytes);
  EXPECT_EQ(only_value(headers, kRepositoryIdKey), kIdBytes);
  EXPECT_EQ(only_value(headers, kCorrelationKey), "corr-1");
  EXPECT_EQ(only_value(headers, "x-utf8"), std::nullopt);
  EXPECT_EQ(only_value(headers, kAuthorizationKey), "Bearer tok");
}

}  // namespace
}  // namespace vesk::transport::grpc
