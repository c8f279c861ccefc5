// The domain of a remote URL: the host when it is a domain name, else the whole serialised URL.
#include <gtest/gtest.h>

#include "credential/remote_domain.h"

namespace vesk::credential {
namespace {

TEST(RemoteDomain, IsTheHostOrTheWholeUrl) {
  struct Case {
    const char* url;
    const char* domain;
  };
  const Case cases[] = {
      // Special schemes lower-case and IDNA-normalise the host and drop the default port.
      {"https://Host.Example", "host.example"},
      {"https://Host.Example:8443/repo?x#y", "host.example"},
      {"  https://host.example/\n", "host.example"},
      {"HTTPS://BÜCHER.example/x", "xn--bcher-kva.example"},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"https:host.example", "host.example"},
      {"https:\\\\host.example\\repo", "host.example"},
      // An IP address gives the serialised URL, with the path the parser adds.
      {"https://10.1.2.3", "https://10.1.2.3/"},
      {"https://10.1.2.3:443/a/./b/../c?q#f", "https://10.1.2.3/a/c?q#f"},
      {"http://10.1.2.3:8080", "http://10.1.2.3:8080/"},
      {"https://0x0A.1.515", "https://10.1.2.3/"},
      {"https://[0:0::1]:8443/", "https://[::1]:8443/"},
      {"https://[2001:db8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]/"},
      // Other schemes keep the host as written; only a bracketed IPv6 address is not a domain.
      {"vesks://Host.Example/x", "Host.Example"},
      {"grpcs://10.1.2.3:443", "10.1.2.3"},
      {"vesks://[::1]:443", "vesks://[::1]:443"},
      // No host at all.
      {"mailto:someone", "mailto:someone"},
      {"file:///tmp/repo", "file:///tmp/repo"},
  };
  for (const auto& c : cases) {
    const auto domain = try_remote_domain(c.url);
    ASSERT_TRUE(domain.has_value()) << c.url << ": " << domain.error().reason();
    EXPECT_EQ(*domain, c.domain) << c.url;
    EXPECT_EQ(remote_domain(c.url), c.domain) << c.url;
  }
}

TEST(RemoteDomain, NeverCarriesUserInfo) {
  EXPECT_EQ(remote_domain("https://ann:pw@10.1.2.3/r"), "https://10.1.2.3/r");
  EXPECT_EQ(remote_domain("vesks://ann:pw@[::1]/r"), "vesks://[::1]/r");
  EXPECT_EQ(remote_domain("https://ann:pw@Host.Example/r"), "host.example");
}

TEST(RemoteDomain, IsEmptyForTextsThatAreNoUrl) {
  const char* texts[] = {
      "",
      "not a url",
      "host.example/repo",
      "https://",
      "https://host .example",
      "https://host.example:99999",
      "https://1.2.3.256",
      "https://1.2.3.4.5",
      "https://0x1g.1",
      "https://[::1",
      "https://[v1.x]/",
      "https://a%2Fb.example",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(try_remote_domain(text).has_value()) << text;
    EXPECT_EQ(remote_domain(text), "") << text;
  }
}

TEST(UrlHostString, FollowsTheKindOfHost) {
  const auto parsed = parse_url("https://Host.Example:443");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->serialization, "https://host.example/");
  EXPECT_EQ(parsed->host_kind, ParsedUrl::HostKind::Domain);
  EXPECT_EQ(url_host_string(*parsed), "host.example");
  const auto ip = parse_url("https://127.1");
  ASSERT_TRUE(ip.has_value());
  EXPECT_EQ(ip->host_kind, ParsedUrl::HostKind::Ipv4);
  EXPECT_EQ(ip->host, "127.0.0.1");
  EXPECT_EQ(url_host_string(*ip), "https://127.0.0.1/");
}

}  // namespace
}  // namespace vesk::credential
