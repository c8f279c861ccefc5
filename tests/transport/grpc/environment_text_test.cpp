// The server's environment as the login's log lines print it.
#include "transport/grpc/environment_text.h"

#include <gtest/gtest.h>

namespace vesk::transport::grpc {
namespace {

TEST(EnvironmentText, NamesTheRecordsAndWrapsWhatIsPresent) {
  EnvironmentInfo full;
  full.has_endpoint = true;
  full.auth_url = "https://user:secret@auth.example/login";
  full.storage_url = "quic://storage.example";
  full.config = EnvironmentConfig{500, 2};
  EnvironmentInfo endpoint_only;
  endpoint_only.has_endpoint = true;
  EnvironmentInfo empty_config;
  empty_config.config = EnvironmentConfig{};
  struct Case {
    EnvironmentInfo environment;
    const char* text;
  };
  const Case cases[] = {
      {EnvironmentInfo{}, "EnvironmentConfig { endpoint: None, config: None }"},
      {endpoint_only,
       "EnvironmentConfig { endpoint: Some(Endpoint { auth_url: None, repository_url: None, storage_url: None, "
       "revision_url: None, lock_url: None, notification_url: None }), config: None }"},
      {empty_config,
       "EnvironmentConfig { endpoint: None, config: Some(EnvironmentServerConfig { max_query_batch: None, "
       "compression_mode: None }) }"},
      // The user info of a URL never reaches the text.
      {full,
       "EnvironmentConfig { endpoint: Some(Endpoint { auth_url: Some(\"https://auth.example/login\"), "
       "repository_url: None, storage_url: Some(\"quic://storage.example\"), revision_url: None, lock_url: None, "
       "notification_url: None }), config: Some(EnvironmentServerConfig { max_query_batch: Some(500), "
       "compression_mode: Some(CompressionMode(2)) }) }"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_debug_text(c.environment), c.text);
}

}  // namespace
}  // namespace vesk::transport::grpc
