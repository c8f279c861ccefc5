// The repository list of a server through the exports, against a loopback server: one event per
// repository in the server's order, none for an empty server, and the contexts of the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/repository/repo_host.h"
#include "api/repository/repo_server.h"
#include "base/runtime/runtime.h"
#include "base/types/typed_bytes.h"
#include "transport/connection/connection_cache.h"

namespace vesk::api::repository_testing {
namespace {

using ListWriter = ::grpc::ServerWriter<repo_wire::RepositoryListResponse>;

base::Id16 id16(uint8_t seed) {
  base::Id16 id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(seed + i);
  return id;
}

void write_entry(ListWriter& writer, const std::string& name, const base::Id16& id) {
  repo_wire::RepositoryListResponse message;
  message.mutable_repository()->set_name(name);
  message.mutable_repository()->set_id(base::id16_to_shared_bytes(id));
  writer.Write(message);
}

class RepositoryList : public RepositoryOperationTest {
 protected:
  void TearDown() override { base::block_on(transport::drain_connection_cache()); }

  int32_t list(const std::string& url, Host& host) {
    const VeskCommonArgs common = common_for(std::string());
    VeskRepositoryListArgs args{view(url)};
    return vesk_repository_list(&common, &args, &host, &Host::callback);
  }

  RepositoryServer server;
};

TEST_F(RepositoryList, SendsOneEventPerRepositoryInTheServersOrder) {
  server.repository.repository_list = [](const repo_wire::RepositoryListRequest&, ListWriter& writer) {
    write_entry(writer, "tools", id16(0x20));
    write_entry(writer, "game", id16(0x10));
    return ::grpc::Status::OK;
  };
  Host host;
  ASSERT_EQ(list(server.url(), host), 0) << host.result_text();
  auto entries = host.events_of(VESK_EVENT_REPOSITORY_LIST_ENTRY);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].texts[0], "tools");
  EXPECT_EQ(entries[1].texts[0], "game");
  EXPECT_EQ(std::memcmp(entries[0].event.data.bytes, id16(0x20).bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(entries[1].event.data.bytes, id16(0x10).bytes.data(), 16), 0);
  EXPECT_EQ(host.types().back(), VESK_EVENT_END);
  EXPECT_TRUE(host.logged("Repository list at " + server.url() + " using identity \"\""));
  EXPECT_TRUE(host.logged("Got repository list with 2 entries"));
}

// A name is the server's text: its debug line quotes it with escapes, so that a quote or a line
// break in it cannot end the record or start a forged log line.
TEST_F(RepositoryList, TheDebugLineOfAnEntryEscapesItsName) {
  struct Case {
    const char* name;
    std::string sent;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "tools", "\"tools\""},
      {"quote", "a\" }, forged: \"b", "\"a\\\" }, forged: \\\"b\""},
      {"line break", "a\nERROR forged", "\"a\\nERROR forged\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.repository.repository_list = [&c](const repo_wire::RepositoryListRequest&, ListWriter& writer) {
      write_entry(writer, c.sent, id16(0x20));
      return ::grpc::Status::OK;
    };
    Host host;
    ASSERT_EQ(list(server.url(), host), 0) << host.result_text();
    EXPECT_TRUE(host.logged("RepositoryData { id: 202122232425262728292a2b2c2d2e2f, name: " + c.shown +
                            ", metadata: " + std::string(64, '0') + " }"));
    ASSERT_EQ(host.events_of(VESK_EVENT_REPOSITORY_LIST_ENTRY).size(), 1u);
    EXPECT_EQ(host.events_of(VESK_EVENT_REPOSITORY_LIST_ENTRY)[0].texts[0], c.sent);
  }
}

TEST_F(RepositoryList, AnEmptyServerGivesNoEntry) {
  Host host;
  ASSERT_EQ(list(server.url(), host), 0) << host.result_text();
  EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
  EXPECT_TRUE(host.logged("Got repository list with 0 entries"));
}

TEST_F(RepositoryList, AFailedListingCarriesItsContext) {
  server.journal.script({::grpc::Status(::grpc::StatusCode::PERMISSION_DENIED, "no")});
  Host host;
  EXPECT_NE(list(server.url(), host), 0);
  EXPECT_TRUE(host.events_of(VESK_EVENT_REPOSITORY_LIST_ENTRY).empty());
  ASSERT_FALSE(host.trace_messages().empty());
  EXPECT_EQ(host.trace_messages().back(), "Failed to list repositories");
}

TEST_F(RepositoryList, AnUnreachableServerNeverShowsTheUrlsUserInformation) {
  const std::string url = "grpc://someone:secret-password@127.0.0.1:1";
  Host host;
  EXPECT_NE(list(url, host), 0);
  ASSERT_FALSE(host.trace_messages().empty());
  EXPECT_EQ(host.trace_messages().back(), "Failed to connect to remote repository grpc://<redacted>@127.0.0.1:1");
  for (const auto& seen : host.events()) {
    for (const auto& text : seen.texts) EXPECT_EQ(text.find("secret-password"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vesk::api::repository_testing
