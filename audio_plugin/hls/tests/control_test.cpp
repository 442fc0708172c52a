#include <gtest/gtest.h>

#include "hls_fixture.h"
#include "qm_hls/hls_control.h"

using namespace qm_hls;
using nlohmann::json;

namespace {

std::atomic<int> gBlocks{0};
int32_t countingSink(uint64_t, const int16_t*, uint32_t) {
  ++gBlocks;
  return 1;
}

}  // namespace

TEST(HlsControl, ArgumentErrorsAndIdleAnswers) {
  HlsDecoder decoder;
  HlsControl control(decoder, &countingSink);
  struct Case {
    const char* method;
    json args;
    const char* code;  // empty: success
    json value;
    const char* message;
  };
  const std::string url = "https://cdn.example.com/streams/a/stream_live.m3u8";
  const Case cases[] = {
      {"startHlsDecoder", {{"playlistUrl", url}, {"sessionTokenQuery", ""}, {"pcmInputToken", 0}}, "invalid_argument",
       nullptr, "The Windows HLS decoder arguments are invalid."},
      {"startHlsDecoder", {{"playlistUrl", url}, {"sessionTokenQuery", ""}, {"pcmInputToken", 1.0}},
       "invalid_argument", nullptr, "The Windows HLS decoder arguments are invalid."},
      {"startHlsDecoder", {{"playlistUrl", url}, {"pcmInputToken", 3}}, "invalid_argument", nullptr,
       "The Windows HLS decoder arguments are invalid."},
      {"startHlsDecoder", {{"playlistUrl", "https://h/x.m3u8"}, {"sessionTokenQuery", ""}, {"pcmInputToken", 3}},
       "hls_start_failed", nullptr, "initialize: HRESULT=0x80070005"},
      {"startHlsDecoder", {{"playlistUrl", url}, {"sessionTokenQuery", "a"}, {"pcmInputToken", 3}},
       "hls_start_failed", nullptr, "initialize: HRESULT=0x80070005"},  // the previous start's text stays
      {"seekHlsBehindLive", {{"seconds", -1}}, "invalid_argument", nullptr,
       "A finite, non-negative seconds offset is required."},
      {"seekHlsBehindLive", json::array(), "invalid_argument", nullptr,
       "A finite, non-negative seconds offset is required."},
      {"seekHlsBehindLive", {{"seconds", 1e300}}, "invalid_argument", nullptr,
       "A finite, non-negative seconds offset is required."},
      {"seekHlsBehindLive", {{"seconds", 0}}, "", false, ""},
      {"returnHlsToLive", nullptr, "", false, ""},
      {"setHlsDecoderVolume", {{"volume", "x"}}, "invalid_argument", nullptr, "A finite volume is required."},
      {"setHlsDecoderVolume", {{"volume", 1.5}}, "", false, ""},
      {"setHlsDecoderVolume", {{"volume", 0.5}}, "", false, ""},
      {"setHlsDecoderPaused", {{"paused", 1}}, "invalid_argument", nullptr, "The paused flag is required."},
      {"setHlsDecoderPaused", {{"paused", true}}, "hls_not_started", nullptr, "The Windows HLS decoder is not started."},
      {"getHlsSeekableWindow", nullptr, "", json{{"durationSeconds", 0.0}, {"failed", false}}, ""},
      {"stopHlsDecoder", nullptr, "", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto answer = control.call(c.method, c.args);
    const bool expectOk = std::string(c.code).empty();
    EXPECT_EQ(answer.ok, expectOk) << c.method << " " << c.args.dump();
    if (expectOk) {
      EXPECT_EQ(answer.value, c.value) << c.method << " " << c.args.dump();
    } else {
      EXPECT_EQ(answer.code, c.code) << c.method << " " << c.args.dump();
      EXPECT_EQ(answer.message, c.message) << c.method << " " << c.args.dump();
    }
  }
  HlsControl unbound(decoder, nullptr);
  const auto answer = unbound.call("startHlsDecoder", {{"playlistUrl", url}, {"sessionTokenQuery", ""}, {"pcmInputToken", 3}});
  EXPECT_EQ(answer.code, "hls_start_failed");
  EXPECT_EQ(answer.message, "Windows could not initialize the HLS media pipeline.");
}

TEST(HlsControl, PlaybackThroughTheChannelMethods) {
  test::EncryptedStream stream;
  ASSERT_TRUE(stream.ok);
  HlsDecoder decoder;
  HlsControl control(decoder, &countingSink);
  const auto started = control.call(
      "startHlsDecoder", {{"playlistUrl", stream.url()}, {"sessionTokenQuery", test::EncryptedStream::kToken},
                          {"pcmInputToken", 9}});
  ASSERT_TRUE(started.ok) << started.message;
  EXPECT_EQ(started.value, true);
  const auto window = control.call("getHlsSeekableWindow", nullptr);
  EXPECT_GT(window.value["durationSeconds"].get<double>(), 5.0);
  EXPECT_EQ(control.call("seekHlsBehindLive", {{"seconds", 2}}).value, true);
  EXPECT_EQ(control.call("seekHlsBehindLive", {{"seconds", 60}}).value, false);
  EXPECT_TRUE(control.call("setHlsDecoderPaused", {{"paused", true}}).ok);
  EXPECT_EQ(control.call("returnHlsToLive", nullptr).value, true);
  EXPECT_EQ(control.call("setHlsDecoderVolume", {{"volume", 0.25}}).value, true);
  EXPECT_TRUE(control.call("stopHlsDecoder", nullptr).ok);
  EXPECT_EQ(control.call("getHlsSeekableWindow", nullptr).value["failed"], false);
}
