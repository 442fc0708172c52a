#include <gtest/gtest.h>

#include "connection/discovery/host_discovery.h"

using namespace qm::connection;

TEST(HostDiscovery, ParsesLinksAndTypedAddresses) {
  struct Case {
    const char* text;
    std::optional<HostEntry> entry;
    const char* error;
  };
  const Case cases[] = {
      {"quillmere-studio://10.0.0.5:39999?telemetry=40000&httpPort=9846&token=abc",
       HostEntry{"10.0.0.5", 39999, 40000, 9846, "abc"}, nullptr},
      {"QUILLMERE-STUDIO://10.0.0.5:39999?telemetry=40000&httpPort=9846&token=abc",
       HostEntry{"10.0.0.5", 39999, 40000, 9846, "abc"}, nullptr},
      {"quillmere://h:1?wsToken=w", HostEntry{"h", 1, {}, {}, "w"}, nullptr},
      {"quillmere://h:1?wsToken=w&token=t", HostEntry{"h", 1, {}, {}, "t"}, nullptr},
      {"ws://h:2?telemetry=0&http=70000&token=", HostEntry{"h", 2, {}, {}, {}}, nullptr},
      {"localhost", HostEntry{"localhost", 39999, {}, {}, {}}, nullptr},
      {":5000", HostEntry{"127.0.0.1", 5000, {}, {}, {}}, nullptr},
      {"[::1]:41000", HostEntry{"::1", 41000, {}, {}, {}}, nullptr},
      {"fe80::1", HostEntry{"fe80::1", 39999, {}, {}, {}}, nullptr},
      {"studio.local:abc", {}, "Port must be a number"},
      {"studio.local:70000", {}, "Port must be 1-65535"},
      {"[::1", {}, "Not a valid address"},
      {"[nothing]", {}, "Not a valid IPv6 address"},
      {"my host", {}, "Host contains invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parseHostEntry(c.text);
    if (c.error) {
      EXPECT_EQ(r.error, std::string(c.error));
      EXPECT_FALSE(r.entry);
    } else {
      ASSERT_TRUE(r.entry) << r.error.value_or("");
      EXPECT_EQ(*r.entry, *c.entry);
    }
  }
}

TEST(HostDiscovery, BuildsLinksThatParseBack) {
  const std::string link = buildPairingLink("[fe80::2]", 39999, {{"telemetry", "40000"}, {"httpPort", "9846"}, {"token", "a b&c"}});
  EXPECT_EQ(link, "quillmere-studio://[fe80::2]:39999?telemetry=40000&httpPort=9846&token=a%20b%26c");
  EXPECT_EQ(*parseHostEntry(link).entry, (HostEntry{"fe80::2", 39999, 40000, 9846, "a b&c"}));
  EXPECT_EQ(buildPairingLink("h", 1, {}), "quillmere-studio://h:1");
  EXPECT_TRUE(isPairingLink("  Quillmere_Studio://x"));
  EXPECT_FALSE(isPairingLink("https://x"));
  EXPECT_EQ(rewriteLinkForUri(" quillmere://h:1 "), "http://h:1");
  EXPECT_EQ((HostEntry{"h", 1, 2, {}, "secret"}).toString(), "HostEntry(h:1, telemetry: 2, token: ***)");
}
