#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "loopback_server.h"
#include "qm_hls/hls_fetch.h"

using namespace qm_hls;

namespace {

HlsUri uri(const std::string& text) {
  auto parsed = parseUri(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(HlsUri{});
}

uint32_t fetchCode(const HlsUri& u, std::string_view extra, uint64_t limit, const HttpGetOptions& options = {}) {
  try {
    httpGet(u, extra, limit, options);
  } catch (const HlsError& e) {
    return e.code();
  }
  return 0;
}

}  // namespace

TEST(HlsPolicy, RootUrls) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cdn.example.com/streams/ab12/stream_1hr.m3u8", true},
      {"https://cdn.example.com/streams/ab/12/stream_1hr.m3u8", false},
      {"https://cdn.example.com/streams//stream_live.m3u8", false},
      {"http://127.0.0.1:8080/streams/x/stream_live.m3u8", true},
      {"HTTPS://cdn.example.com/streams/x/stream_12hr.m3u8", true},
      {"https://cdn.example.com/STREAMS/a/stream_live.m3u8", false},
      {"http://localhost/streams/x/stream_30min.m3u8", true},
      {"http://127.1.2.3/streams/x/stream_live.m3u8", true},
      {"http://[::1]:9/streams/x/stream_live.m3u8", true},
      {"http://cdn.example.com/streams/x/stream_live.m3u8", false},
      {"http://127.abc/streams/x/stream_live.m3u8", false},
      {"https://cdn.example.com/stream_live.m3u8", false},
      {"https://cdn.example.com/streams/x/stream_live.m3u8?token=1", false},
      {"https://cdn.example.com/streams/x/stream_live.m3u8#a", false},
      {"https://user@cdn.example.com/streams/x/stream_live.m3u8", false},
      {"https://cdn.example.com/streams/x/stream_3hr.m3u8", false},
      {"ftp://cdn.example.com/streams/x/stream_live.m3u8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedRootUrl(uri(c.url)), c.allowed) << c.url;
  }
}

TEST(HlsPolicy, SameOrigin) {
  const HlsUri root = uri("https://cdn.example.com/streams/x/stream_live.m3u8");
  struct Case {
    const char* url;
    bool same;
  };
  const Case cases[] = {
      {"https://CDN.Example.com/keys/1?x=y", true},
      {"HTTPS://cdn.example.com:443/seg1.ts", true},
      {"https://cdn.example.com:8443/seg1.ts", false},
      {"https://user@cdn.example.com/seg1.ts", false},
      {"https://cdn.example.com/seg1.ts#frag", false},
      {"http://cdn.example.com/seg1.ts", false},
      {"https://other.example.com/seg1.ts", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSameOrigin(root, uri(c.url)), c.same) << c.url;
  }
  const HlsUri local = uri("http://127.0.0.1:5000/streams/x/stream_live.m3u8");
  EXPECT_TRUE(isSameOrigin(local, uri("http://127.0.0.1:5000/keys/k")));
  EXPECT_FALSE(isSameOrigin(local, uri("http://127.0.0.1:5001/keys/k")));
}

TEST(HlsUriResolve, RelativeReferences) {
  const HlsUri base = uri("https://h.example/streams/s1/stream_live.m3u8?a=1");
  EXPECT_EQ(resolveUri(base, "seg0.ts")->absolute(), "https://h.example/streams/s1/seg0.ts");
  EXPECT_EQ(resolveUri(base, "../../keys/k1")->absolute(), "https://h.example/keys/k1");
  EXPECT_EQ(resolveUri(base, "/keys/k1?x=2")->absolute(), "https://h.example/keys/k1?x=2");
  EXPECT_EQ(resolveUri(base, "//other.example/x")->absolute(), "https://other.example/x");
  EXPECT_EQ(resolveUri(base, "http://127.0.0.1:9/a")->absolute(), "http://127.0.0.1:9/a");
  EXPECT_FALSE(resolveUri(base, "seg 0.ts").has_value());
  EXPECT_FALSE(resolveUri(base, "\xff").has_value());
}

TEST(HlsFetcher, StatusLimitsAndToken) {
  test::LoopbackServer server;
  server.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/target");
  });
  server.server.Get("/target", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("target", "text/plain");
  });
  server.server.Get("/keys/k17", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(17, 'k'), "application/octet-stream");
  });
  server.server.Get("/keys/k16", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.has_param("token") ? std::string(16, 'k') : std::string(), "application/octet-stream");
  });
  server.server.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kPlaylistLimit, '#'), "application/vnd.apple.mpegurl");
  });
  server.server.Get("/over", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kPlaylistLimit + 1, '#'), "application/vnd.apple.mpegurl");
  });
  server.start();
  const std::string base = server.base();

  EXPECT_EQ(fetchCode(uri(base + "/moved"), {}, kPlaylistLimit), kHrAccessDenied);
  EXPECT_EQ(fetchCode(uri(base + "/missing"), {}, kPlaylistLimit), kHrAccessDenied);
  EXPECT_EQ(fetchCode(uri(base + "/keys/k17"), "token=abc", kKeyLimit), kHrAbort);
  EXPECT_EQ(fetchPlaylist(uri(base + "/exact")).size(), kPlaylistLimit);
  EXPECT_EQ(fetchCode(uri(base + "/over"), {}, kPlaylistLimit), kHrAbort);
  EXPECT_EQ(httpGet(uri(base + "/keys/k16?v=1"), "token=abc", kKeyLimit).size(), 16u);
  EXPECT_EQ(httpGet(uri(base + "/keys/k16"), "token=abc", kKeyLimit).size(), 16u);

  const auto requests = server.requests();
  // The redirect target was never asked for; the token was appended to the key's own query.
  for (const auto& r : requests) EXPECT_NE(r, "/target");
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/keys/k16?v=1&token=abc"), requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/keys/k16?token=abc"), requests.end());
  for (const auto& agent : server.userAgents()) EXPECT_EQ(agent, "Quillmere-HLS/1.0");

  server.stop();
  EXPECT_EQ(fetchCode(uri(base + "/target"), {}, kPlaylistLimit), kHrFail);
}

TEST(HlsFetcher, BodyPastDeadlineIsAborted) {
  std::atomic<bool> release{false};  // outlives the server, whose handler reads it
  test::LoopbackServer server;
  server.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // A slow peer: a chunk every 20 ms, and the body never ends before the client has given up,
      // so the deadline decides however the machine schedules either side.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string chunk(256, 'x');
      return !release.load() && sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  HttpGetOptions options;
  options.bodyDeadline = std::chrono::milliseconds(100);
  EXPECT_EQ(fetchCode(uri(server.base() + "/slow"), {}, kPlaylistLimit, options), kHrAbort);
  release = true;
}

TEST(HlsFetcher, HttpsChecksCertificateAndHostName) {
  const auto dir = std::filesystem::temp_directory_path() / ("qm_hls_tls_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  // A test CA and a server certificate for "localhost" only, made at run time.
  const std::string commands =
      "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
      "-out ca.pem -days 1 -subj /CN=qm-test-ca 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
      "-subj /CN=localhost 2>/dev/null && printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
      "-extfile ext.cnf 2>/dev/null";
  ASSERT_EQ(std::system(commands.c_str()), 0);
  httplib::SSLServer server((d + "/server.pem").c_str(), (d + "/server.key").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/streams/s1/stream_live.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n", "application/vnd.apple.mpegurl");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  HttpGetOptions trusted;
  trusted.caFile = d + "/ca.pem";
  const std::string path = ":" + std::to_string(port) + "/streams/s1/stream_live.m3u8";
  EXPECT_EQ(fetchPlaylist(uri("https://localhost" + path), trusted), "#EXTM3U\n");
  EXPECT_EQ(fetchCode(uri("https://localhost" + path), {}, kPlaylistLimit), kHrFail);              // untrusted
  EXPECT_EQ(fetchCode(uri("https://127.0.0.1" + path), {}, kPlaylistLimit, trusted), kHrFail);     // wrong name
  server.stop();
  thread.join();
  std::filesystem::remove_all(dir);
}
