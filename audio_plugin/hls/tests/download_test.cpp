#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "cbc_encrypt.h"
#include "loopback_server.h"
#include "qm_hls/hls_download.h"

using namespace qm_hls;
using Action = HlsDownloadAnswer::Action;

namespace {

const std::string kKey = "0123456789abcdef";


struct Fixture {
  std::atomic<bool> accepting{true};
  std::atomic<int32_t> inFlight{0};
  std::atomic<double> window{0.0};
  HlsPlaybackState state;
  test::LoopbackServer server;

  HlsDownloadAnswer request(HlsResourceType type, const std::string& path) {
    return onDownloadRequested({accepting, inFlight, window}, state, type, server.base() + path);
  }
};

}  // namespace

TEST(HlsDecrypt, PaddingAndLengths) {
  Iv iv{};
  iv[15] = 7;
  std::string plain;
  ASSERT_TRUE(decryptAes128Cbc(test::encryptCbc("hello, stream", kKey, iv), kKey, iv, plain));
  EXPECT_EQ(plain, "hello, stream");
  // Whole blocks whose last byte is not valid padding.
  const std::string unpadded = test::encryptCbc(std::string(31, 'a') + '\x00', kKey, iv, false);
  EXPECT_FALSE(decryptAes128Cbc(unpadded, kKey, iv, plain));
  EXPECT_FALSE(decryptAes128Cbc(test::encryptCbc("x", kKey, iv), kKey.substr(0, 15), iv, plain));
  EXPECT_FALSE(decryptAes128Cbc(std::string(15, 'x'), kKey, iv, plain));
  EXPECT_FALSE(decryptAes128Cbc({}, kKey, iv, plain));
}

TEST(HlsDownload, InterceptionRules) {
  Fixture f;
  std::atomic<int> keyRequestsWithToken{0};
  Iv sectionIv{};
  sectionIv[15] = 1;
  const std::string initPlain = "ftyp-and-moov-of-the-init-section";
  f.server.server.Get("/streams/s1/media.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\",IV=0x1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/short\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k2\",IV=0x1\n"
        "#EXT-X-MAP:URI=\"broken.mp4\"\n#EXTINF:2.5,\ns0.ts\n#EXTINF:2.5,\ns1.ts\n",
        "application/vnd.apple.mpegurl");
  });
  f.server.server.Get("/streams/s1/empty.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
  });
  f.server.server.Get("/streams/s1/bad.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"/keys/k1\"\n", "application/vnd.apple.mpegurl");
  });
  f.server.server.Get(R"(/keys/(k1|k2|short))", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") != "t0k") {
      res.status = 403;
      return;
    }
    ++keyRequestsWithToken;
    res.set_content(req.matches[1] == "short" ? kKey.substr(0, 15) : kKey, "application/octet-stream");
  });
  f.server.server.Get("/streams/s1/init.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(test::encryptCbc(initPlain, kKey, sectionIv), "video/mp4");
  });
  f.server.server.Get("/streams/s1/broken.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(test::encryptCbc(std::string(32, '\x11'), kKey, sectionIv, false), "video/mp4");
  });
  f.server.start();
  f.state.root = parseUri(f.server.base() + "/streams/s1/stream_live.m3u8").value();
  f.state.tokenQuery = "token=t0k";

  const auto manifest = f.request(HlsResourceType::Manifest, "/streams/s1/media.m3u8");
  ASSERT_EQ(manifest.action, Action::Serve);
  EXPECT_EQ(manifest.bytes.find("#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY"), 8u);
  EXPECT_DOUBLE_EQ(f.window.load(), 5.0);
  EXPECT_EQ(f.request(HlsResourceType::Manifest, "/streams/s1/empty.m3u8").action, Action::Serve);
  EXPECT_DOUBLE_EQ(f.window.load(), 5.0);  // a playlist without segments leaves the window
  EXPECT_EQ(f.request(HlsResourceType::Manifest, "/streams/s1/bad.m3u8").action, Action::Reject);

  const auto key = f.request(HlsResourceType::Key, "/keys/k1");
  ASSERT_EQ(key.action, Action::Serve);
  EXPECT_EQ(key.bytes, kKey);
  const auto init = f.request(HlsResourceType::InitializationSegment, "/streams/s1/init.mp4");
  ASSERT_EQ(init.action, Action::Serve);
  EXPECT_EQ(init.bytes, initPlain);
  EXPECT_EQ(init.contentType, "audio/mp4");

  struct Refusal {
    HlsResourceType type;
    std::string uri;
  };
  const std::string other = "http://127.0.0.2:" + std::to_string(f.server.port);
  const Refusal refusals[] = {
      {HlsResourceType::MediaSegment, other + "/streams/s1/s0.ts"},
      {HlsResourceType::Key, f.server.base() + "/keys/undeclared"},
      {HlsResourceType::Key, f.server.base() + "/keys/short"},
      {HlsResourceType::InitializationSegment, f.server.base() + "/streams/s1/broken.mp4"},
      {HlsResourceType::InitializationVector, f.server.base() + "/keys/k1"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(onDownloadRequested({f.accepting, f.inFlight, f.window}, f.state, r.type, r.uri).action, Action::Reject)
        << r.uri;
  }
  EXPECT_EQ(f.request(HlsResourceType::MediaSegment, "/streams/s1/s0.ts").action, Action::PassThrough);
  EXPECT_EQ(f.request(HlsResourceType::InitializationSegment, "/streams/s1/plain-init.mp4").action,
            Action::PassThrough);

  // Without the session token no key leaves the server, and none is asked for.
  const int keyRequests = keyRequestsWithToken.load();
  f.state.tokenQuery.clear();
  EXPECT_EQ(f.request(HlsResourceType::Key, "/keys/k1").action, Action::Reject);
  EXPECT_EQ(f.request(HlsResourceType::InitializationSegment, "/streams/s1/init.mp4").action, Action::Reject);
  EXPECT_EQ(keyRequestsWithToken.load(), keyRequests);

  // Before start-up ends or during teardown every request is refused.
  f.state.tokenQuery = "token=t0k";
  f.accepting = false;
  EXPECT_EQ(f.request(HlsResourceType::Key, "/keys/k1").action, Action::Reject);
  EXPECT_EQ(f.request(HlsResourceType::Manifest, "/streams/s1/media.m3u8").action, Action::Reject);
  EXPECT_EQ(f.inFlight.load(), 0);
  for (const auto& target : f.server.requests()) EXPECT_EQ(target.find("undeclared"), std::string::npos);
}
