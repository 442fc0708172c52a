#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <vector>

#include "cbc_encrypt.h"
#include "hls_fixture.h"
#include "qm_hls/hls_decoder.h"
#include "qm_hls/hls_playlist.h"

using namespace qm_hls;

namespace {

// Stands in for the media library's HLS input.
struct FakeSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> blocks;
  std::vector<int16_t> left;
  bool refuse = false;

  bool waitForFrames(size_t frames) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return left.size() >= frames; });
  }
};
FakeSink* gSink = nullptr;

int32_t fakeSubmit(uint64_t token, const int16_t* frames, uint32_t count) {
  std::lock_guard lock(gSink->mutex);
  if (token != 7 || gSink->refuse || count < 1 || count > 2048) return 0;
  gSink->blocks.push_back(count);
  for (uint32_t i = 0; i < count; ++i) gSink->left.push_back(frames[2 * i]);
  gSink->changed.notify_all();
  return 1;
}

double toneFrequency(const std::vector<int16_t>& samples, size_t from) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double t = (i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * 48000.0 / (last - first) : 0.0;
}

template <typename Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST(HlsDecoderStart, ArgumentsAndTokenQueries) {
  FakeSink sink;
  gSink = &sink;
  struct Case {
    const char* query;
    bool reachesWorker;
  };
  const Case cases[] = {{"?", false}, {"a=b&c d", false}, {"a", false}, {"a=b#c", false},
                        {"a=b", true}, {"?a=b", true},    {"", true}};
  for (const auto& c : cases) {
    HlsDecoder decoder;
    // The URL is refused by the policy, so a start that reaches the worker names its first step.
    EXPECT_EQ(decoder.start("https://cdn.example.com/bad/stream_live.m3u8", c.query, 7, &fakeSubmit),
              HlsStartResult::Failed);
    EXPECT_EQ(decoder.lastError(), c.reachesWorker ? "initialize: HRESULT=0x80070005" : "") << c.query;
  }
  HlsDecoder decoder;
  EXPECT_EQ(decoder.start("https://cdn.example.com/streams/a/stream_live.m3u8", "a=b", 0, &fakeSubmit),
            HlsStartResult::Failed);
  EXPECT_EQ(decoder.start("https://cdn.example.com/streams/a/stream_live.m3u8", "a=b", 7, nullptr),
            HlsStartResult::Failed);
  EXPECT_EQ(decoder.start("", "a=b", 7, &fakeSubmit), HlsStartResult::Failed);
  EXPECT_EQ(decoder.start("https://cdn.example.com/streams/\xff/stream_live.m3u8", "", 7, &fakeSubmit),
            HlsStartResult::Failed);
  EXPECT_EQ(decoder.lastError(), "");
  EXPECT_EQ(decoder.start("not a url", "", 7, &fakeSubmit), HlsStartResult::Failed);
  EXPECT_EQ(decoder.lastError(), "initialize: HRESULT=0x80070057");

  // Nothing plays: every control answers false, and a refused volume keeps the old one.
  EXPECT_FALSE(decoder.setPaused(true));
  EXPECT_FALSE(decoder.seekBehindLive(0));
  EXPECT_FALSE(decoder.returnToLive());
  EXPECT_FALSE(decoder.setVolume(1.5f));
  EXPECT_FALSE(decoder.setVolume(0.5f));
  decoder.stop();
  decoder.stop();
}

TEST(HlsDecoderStart, RootFetchFailures) {
  test::LoopbackServer server;
  server.server.Get("/streams/s1/stream_live.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/elsewhere");
  });
  server.server.Get("/streams/s2/stream_live.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"/keys/k\"\n", "application/vnd.apple.mpegurl");
  });
  server.start();
  FakeSink sink;
  gSink = &sink;
  HlsDecoder decoder;
  EXPECT_EQ(decoder.start(server.base() + "/streams/s1/stream_live.m3u8", "", 7, &fakeSubmit), HlsStartResult::Failed);
  EXPECT_EQ(decoder.lastError(), "download root manifest: HRESULT=0x80070005");
  EXPECT_EQ(decoder.start(server.base() + "/streams/s2/stream_live.m3u8", "", 7, &fakeSubmit), HlsStartResult::Failed);
  EXPECT_EQ(decoder.lastError(), "download root manifest: HRESULT=0x80070005");
}

TEST(HlsDecoderPlayback, EncryptedToneEndToEnd) {
  test::EncryptedStream stream;
  ASSERT_TRUE(stream.ok);
  FakeSink sink;
  gSink = &sink;
  HlsDecoder decoder;
  ASSERT_EQ(decoder.start(stream.url(), std::string("?") + test::EncryptedStream::kToken, 7, &fakeSubmit),
            HlsStartResult::Started)
      << decoder.lastError();
  EXPECT_DOUBLE_EQ(decoder.windowSeconds(), sumSegmentDurations(stream.playlist()));
  ASSERT_TRUE(sink.waitForFrames(48000));
  EXPECT_TRUE(decoder.setPaused(true));
  EXPECT_TRUE(decoder.setPaused(false));
  EXPECT_FALSE(decoder.seekBehindLive(decoder.windowSeconds() + 1));
  EXPECT_FALSE(decoder.seekBehindLive(-1));
  EXPECT_TRUE(decoder.setVolume(0.5f));
  EXPECT_TRUE(decoder.returnToLive());
  decoder.stop();
  {
    std::lock_guard lock(sink.mutex);
    for (uint32_t b : sink.blocks) {
      EXPECT_GE(b, 1u);
      EXPECT_LE(b, 2048u);
    }
    EXPECT_NEAR(toneFrequency(sink.left, 4800), 1000.0, 1.0);
  }
  EXPECT_GE(stream.keyRequests.load(), 1);
  EXPECT_FALSE(decoder.failed());
}

TEST(HlsDecoderPlayback, WithoutTokenNoKeyAndNoAudio) {
  test::EncryptedStream stream;
  ASSERT_TRUE(stream.ok);
  FakeSink sink;
  gSink = &sink;
  HlsDecoder decoder;
  decoder.start(stream.url(), "", 7, &fakeSubmit);
  decoder.stop();
  EXPECT_EQ(stream.keyRequests.load(), 0);
  std::lock_guard lock(sink.mutex);
  EXPECT_TRUE(sink.blocks.empty());
}

TEST(HlsDecoderPlayback, RefusingSinkEndsPlayback) {
  test::EncryptedStream stream;
  ASSERT_TRUE(stream.ok);
  FakeSink sink;
  gSink = &sink;
  HlsDecoder decoder;
  ASSERT_EQ(decoder.start(stream.url(), test::EncryptedStream::kToken, 7, &fakeSubmit), HlsStartResult::Started)
      << decoder.lastError();
  ASSERT_TRUE(sink.waitForFrames(4800));
  {
    std::lock_guard lock(sink.mutex);
    sink.refuse = true;
  }
  EXPECT_TRUE(eventually([&] { return decoder.failed(); }));
  EXPECT_TRUE(eventually([&] { return !decoder.setPaused(false); }));
  EXPECT_FALSE(decoder.setVolume(0.5f));
  decoder.stop();
  EXPECT_TRUE(decoder.failed());
}

TEST(HlsDecoderSeek, TargetsInTheWindow) {
  struct Case {
    double window, request, target;
  };
  const Case cases[] = {{30, 0, 30}, {30, 10, 20}, {30, 1e12, 24}, {4, 1e12, 0}, {30, 30, 0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(hlsSeekTargetSeconds(c.window, c.request), c.target) << c.window << " " << c.request;
  }
}

namespace {


// An fMP4 stream whose init section and segments the test encrypted itself (ffmpeg's HLS muxer
// does not encrypt fMP4), with the key tag placed before the init section's map line.
struct EncryptedFmp4Stream {
  explicit EncryptedFmp4Stream(bool breakInitPadding) {
    dir = std::filesystem::temp_directory_path() / ("qm_hls_fmp4_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    const std::string make = "sox -n -r 48000 -c 2 " + d + "/tone.wav synth 4 sine 1000 vol -6dB && ffmpeg -nostdin "
                             "-loglevel error -y -i " + d + "/tone.wav -c:a aac -f hls -hls_time 2 "
                             "-hls_playlist_type vod -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 "
                             "-hls_segment_filename " + d + "/seg%d.m4s " + d + "/stream_live.m3u8";
    ok = std::system(make.c_str()) == 0;
    Iv iv{};
    iv[15] = 9;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const auto name = entry.path().filename().string();
      const bool init = name == "init.mp4";
      if (!init && entry.path().extension() != ".m4s") continue;
      std::string plain = test::readFile(entry.path());
      std::string cipher = init && breakInitPadding
                               ? test::encryptCbc(plain + std::string(16 - plain.size() % 16, '\x7f'), key, iv, false)
                               : test::encryptCbc(plain, key, iv);
      files[name] = cipher;
    }
    std::string playlist = test::readFile(dir / "stream_live.m3u8");
    const size_t map = playlist.find("#EXT-X-MAP:");
    ok = ok && map != std::string::npos;
    if (ok) playlist.insert(map, "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\",IV=0x9\n");
    files["stream_live.m3u8"] = playlist;
    server.server.Get(R"(/streams/s1/([a-z0-9_]+\.(m3u8|m4s|mp4)))",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        const auto found = files.find(req.matches[1]);
                        if (found == files.end()) {
                          res.status = 404;
                          return;
                        }
                        res.set_content(found->second, "application/octet-stream");
                      });
    server.server.Get("/keys/k1", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(key, "application/octet-stream");
    });
    server.start();
  }
  ~EncryptedFmp4Stream() {
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string url() const { return server.base() + "/streams/s1/stream_live.m3u8"; }

  std::string key = "fedcba9876543210";
  std::filesystem::path dir;
  std::map<std::string, std::string> files;
  bool ok = false;
  test::LoopbackServer server;
};

}  // namespace

TEST(HlsDecoderPlayback, EncryptedInitSectionIsDecryptedOrRefused) {
  for (const bool broken : {false, true}) {
    EncryptedFmp4Stream stream(broken);
    ASSERT_TRUE(stream.ok);
    FakeSink sink;
    gSink = &sink;
    HlsDecoder decoder;
    const auto result = decoder.start(stream.url(), "t=1", 7, &fakeSubmit);
    if (!broken) {
      ASSERT_EQ(result, HlsStartResult::Started) << decoder.lastError();
      ASSERT_TRUE(sink.waitForFrames(24000));
      std::lock_guard lock(sink.mutex);
      EXPECT_NEAR(toneFrequency(sink.left, 4800), 1000.0, 1.0);
    } else {
      decoder.stop();
      std::lock_guard lock(sink.mutex);
      EXPECT_TRUE(sink.blocks.empty());
    }
    decoder.stop();
  }
}
