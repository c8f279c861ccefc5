#include "transport/connection/service_connector.h"

#include <gtest/gtest.h>

#include "error_set/traced_text.h"
#include "transport/connection/endpoint.h"
#include "transport/connection/fake_services.h"
#include "transport/connection/quic_service_connector.h"
#include "transport/support/failure_text.h"

namespace vesk::transport {
namespace {

using transport::testing::failure_text;

TEST(ServiceConnectorRegistry, BuiltInSchemesHaveTheirFlavour) {
  for (std::string_view scheme : {"vesk", "vesks", "zub", "zubs"}) {
    auto connector = find_service_connector(scheme);
    ASSERT_TRUE(connector) << failure_text(connector);
    EXPECT_NE(dynamic_cast<QuicServiceConnector*>(connector->get()), nullptr) << scheme;
  }
  for (std::string_view scheme : {"grpc", "grpcs"}) {
    auto connector = find_service_connector(scheme);
    ASSERT_TRUE(connector) << failure_text(connector);
    EXPECT_EQ(*connector, builtin_grpc_connector()) << scheme;
  }
}

TEST(ServiceConnectorRegistry, UnknownSchemesAreRefused) {
  auto ftp = find_service_connector("ftp");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(error_set::traced_to_string(ftp.error()), "protocol ftp was not recognized");
  EXPECT_FALSE(find_service_connector(""));
}

TEST(ServiceConnectorRegistry, ALaterRegistrationReplacesTheConnector) {
  // The first lookup registers the built-in connectors; only a registration after it stays.
  ASSERT_TRUE(find_service_connector("grpcs"));
  auto replacement = std::make_shared<testing::FakeConnector>();
  register_service_connector("grpcs", replacement);
  EXPECT_EQ(*find_service_connector("grpcs"), replacement);
  register_service_connector("grpcs", builtin_grpc_connector());
  EXPECT_EQ(*find_service_connector("grpcs"), builtin_grpc_connector());
}

TEST(ResolveEndpoint, NormalisesTheUrlAndFindsItsConnector) {
  struct Case {
    std::string input;
    std::string serialized;  // empty: fails
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"server:5000", "vesks://server:5000", ""},
      {"grpc://server", "grpc://server", ""},
      {"ZUB://Server.Test/", "zub://Server.Test/", ""},
      {"", "", "no remote URL"},
      {"ftp://host", "", "remote ftp://host is invalid: protocol ftp was not recognized"},
      {"vesk://user:secret@[::1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto endpoint = resolve_endpoint(c.input);
    if (!c.serialized.empty()) {
      ASSERT_TRUE(endpoint) << failure_text(endpoint);
      EXPECT_EQ(endpoint->url.serialization, c.serialized);
      EXPECT_NE(endpoint->connector, nullptr);
      continue;
    }
    ASSERT_FALSE(endpoint);
    const std::string text = error_set::traced_to_string(endpoint.error());
    if (!c.failure.empty()) {
      EXPECT_EQ(text, c.failure);
    }
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vesk::transport
