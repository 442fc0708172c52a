#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <fstream>
#include <vector>

#include "media_api.h"

namespace qm::media::test {
namespace {

constexpr int kStateOpened = 2, kStateLive = 3, kStateStalled = 4, kStateFailed = 9;

class MediaEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QUILLMERE_MEDIA_OUTPUT", "null", 1);
    unsetenv("QUILLMERE_MEDIA_NULL_CAPTURE");
  }
  void TearDown() override {
    for (auto* e : engines) api.destroy(e);
  }

  qm_media_engine* make() {
    qm_media_engine* e = api.create(folder.path().c_str(), 10, 100'000'000);
    if (e != nullptr) engines.push_back(e);
    return e;
  }
  void release(qm_media_engine* e) {
    std::erase(engines, e);
    api.destroy(e);
  }
  // A started engine whose playout the test mixes itself.
  qm_media_engine* startedExternal() {
    qm_media_engine* e = make();
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(api.set_external_output(e, 1), 1);
    EXPECT_EQ(api.start_hls(e, "stream", "pcm"), 1);
    return e;
  }
  int submit(qm_media_engine* e, const std::vector<int16_t>& frames) {
    return api.submit_hls_pcm(api.get_hls_input_token(e), frames.data(),
                                       static_cast<uint32_t>(frames.size() / 2));
  }

  MediaApi api;
  TempFolder folder;
  std::vector<qm_media_engine*> engines;
};

TEST_F(MediaEngineTest, CreateRefusesOutOfRangeArguments) {
  const std::string longPath = "/" + std::string(4096, 'a');
  const std::string longestPath = "/" + std::string(4095, 'a');
  const struct { const char* name; const char* root; uint32_t minutes; uint64_t budget; bool ok; } cases[] = {
      {"null path", nullptr, 10, 1000, false},
      {"empty path", "", 10, 1000, false},
      {"relative path", "dvr/here", 10, 1000, false},
      {"4097-byte path", longPath.c_str(), 10, 1000, false},
      {"4096-byte path", longestPath.c_str(), 10, 1000, true},
      {"window 0", "/tmp/qm-dvr", 0, 1000, false},
      {"window 181", "/tmp/qm-dvr", 181, 1000, false},
      {"window 180", "/tmp/qm-dvr", 180, 1000, true},
      {"budget 0", "/tmp/qm-dvr", 10, 0, false},
      {"budget 2,147,483,649", "/tmp/qm-dvr", 10, 2147483649ull, false},
      {"budget 2,147,483,648", "/tmp/qm-dvr", 10, 2147483648ull, true},
  };
  for (const auto& c : cases) {
    qm_media_engine* e = api.create(c.root, c.minutes, c.budget);
    EXPECT_EQ(e != nullptr, c.ok) << c.name;
    api.destroy(e);
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/qm-dvr")) << "nothing is created before a start";
}

TEST_F(MediaEngineTest, ThirtyTwoEnginesAtMostAndTokensDieWithTheirSession) {
  for (int i = 0; i < 32; ++i) ASSERT_NE(make(), nullptr) << i;
  EXPECT_EQ(api.create(folder.path().c_str(), 10, 1000), nullptr);
  release(engines.front());
  ASSERT_NE(make(), nullptr) << "a destroyed engine's slot is free again";
  while (engines.size() > 1) release(engines.front());

  qm_media_engine* e = engines.front();
  ASSERT_EQ(api.set_external_output(e, 1), 1);
  ASSERT_EQ(api.start_hls(e, "a", "b"), 1);
  const qm_media_token input = api.get_hls_input_token(e);
  const qm_media_token output = api.get_output_token(e);
  const auto block = constantFrames(64, 1, 1);
  ASSERT_EQ(api.submit_hls_pcm(input, block.data(), 64), 1);
  api.stop(e);
  EXPECT_EQ(api.get_hls_input_token(e), 0u);
  EXPECT_EQ(api.submit_hls_pcm(input, block.data(), 64), 0);
  int16_t mono[16] = {};
  EXPECT_EQ(api.mix_s16_mono_48k(output, mono, 16, 48000), 0);

  qm_media_engine* other = make();  // takes the slot the stopped engine gave up
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(api.get_hls_input_token(other) & 0xffffffffu, input & 0xffffffffu);
  ASSERT_EQ(api.set_external_output(other, 1), 1);
  ASSERT_EQ(api.start_hls(other, "a", "b"), 1);
  EXPECT_EQ(api.submit_hls_pcm(input, block.data(), 64), 0) << "old token, reused slot";
  EXPECT_EQ(submit(other, block), 1);
}

TEST_F(MediaEngineTest, NullEngineAnswersItsDefaults) {
  EXPECT_EQ(api.get_state(nullptr), kStateFailed);
  EXPECT_EQ(api.get_last_error(nullptr), 1);
  EXPECT_EQ(api.start_hls(nullptr, "a", "b"), 0);
  EXPECT_EQ(api.get_output_token(nullptr), 0u);
  EXPECT_EQ(api.get_playout_sample(nullptr), 0u);
  api.stop(nullptr);
  api.destroy(nullptr);
}

TEST_F(MediaEngineTest, SubmissionTakesOneToTwoThousandFortyEightFramesOnceStarted) {
  qm_media_engine* e = make();
  ASSERT_NE(e, nullptr);
  const auto frames = constantFrames(2049, 5, 5);
  const qm_media_token token = api.get_hls_input_token(e);
  EXPECT_EQ(api.submit_hls_pcm(token, frames.data(), 16), 0) << "before the start";
  ASSERT_EQ(api.set_external_output(e, 1), 1);
  ASSERT_EQ(api.start_hls(e, "a", "b"), 1);
  EXPECT_EQ(api.get_state(e), kStateOpened);
  EXPECT_EQ(api.start_hls(e, "a", "b"), 0) << "already started";
  const struct { uint32_t count; int result; } cases[] = {{0, 0}, {2049, 0}, {2048, 1}, {1, 1}};
  const qm_media_token started = api.get_hls_input_token(e);
  for (const auto& c : cases) {
    EXPECT_EQ(api.submit_hls_pcm(started, frames.data(), c.count), c.result) << c.count;
  }
  EXPECT_EQ(api.submit_hls_pcm(started, nullptr, 16), 0);
  EXPECT_EQ(api.get_state(e), kStateLive);
  EXPECT_EQ(api.release_hls_output(started), 1);
  EXPECT_EQ(api.submit_hls_pcm(started, frames.data(), 16), 0) << "input closed";
}

TEST_F(MediaEngineTest, StartRefusesMissingStreamNames) {
  qm_media_engine* e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(api.start_hls(e, "", "b"), 0);
  EXPECT_EQ(api.get_last_error(e), 1);
  EXPECT_EQ(api.start_hls(e, "a", "b"), 1) << "a failed start does not block the next one";
  EXPECT_EQ(api.get_last_error(e), 0);
}

TEST_F(MediaEngineTest, MixingAddsThePlayoutIntoTheHostBuffer) {
  qm_media_engine* e = startedExternal();
  const qm_media_token out = api.get_output_token(e);

  // Refused calls leave the buffer alone and consume nothing.
  std::vector<int16_t> big(8193, 77);
  EXPECT_EQ(api.mix_s16_mono_48k(out, big.data(), 8193, 48000), 0);
  EXPECT_EQ(api.mix_s16_mono_48k(out, big.data(), 480, 44100), 0);
  EXPECT_EQ(api.mix_s16_mono_48k(out, nullptr, 480, 48000), 0);
  for (int16_t v : big) ASSERT_EQ(v, 77);

  const struct { const char* name; int16_t l, r; float volume; int16_t before; int16_t after; } s16[] = {
      {"average", 1000, 3000, 1.0f, 5, 2005},
      {"saturates", 10000, 10000, 1.0f, 30000, 32767},
      {"saturates low", -20000, -20000, 1.0f, -20000, -32768},
      {"volume 2.0 clamps", 20000, 20000, 2.0f, 0, 32767},
      {"volume 0.5 truncates", 3, 3, 0.5f, 0, 1},
  };
  for (const auto& c : s16) {
    ASSERT_EQ(api.set_volume(e, c.volume), 1);
    ASSERT_EQ(submit(e, constantFrames(480, c.l, c.r)), 1);
    std::vector<int16_t> buffer(480, c.before);
    ASSERT_EQ(api.mix_s16_mono_48k(out, buffer.data(), 480, 48000), 1) << c.name;
    EXPECT_EQ(buffer[0], c.after) << c.name;
    EXPECT_EQ(buffer[479], c.after) << c.name;
  }
  ASSERT_EQ(api.set_volume(e, 1.0f), 1);
  ASSERT_EQ(submit(e, constantFrames(480, 32767, 32767)), 1);
  std::vector<float> f(480, 0.0f);
  ASSERT_EQ(api.mix_f32_mono_48k(out, f.data(), 480, 48000), 1);
  EXPECT_NEAR(f[10], 65534.0f / 65536.0f, 1e-6);
  EXPECT_EQ(api.get_playout_sample(e), 6u * 480);

  // An empty ring leaves the frames silent and counts them.
  const uint64_t underruns = api.get_output_underrun_frames(e);
  std::vector<int16_t> quiet(480, 9);
  ASSERT_EQ(api.mix_s16_mono_48k(out, quiet.data(), 480, 48000), 1);
  EXPECT_EQ(quiet[0], 9);
  EXPECT_EQ(api.get_output_underrun_frames(e), underruns + 480);

  for (float bad : {-0.1f, 2.01f, std::nanf("")}) EXPECT_EQ(api.set_volume(e, bad), 0) << bad;
}

TEST_F(MediaEngineTest, PausedPlayoutIsSilentAndDropsLiveAudio) {
  qm_media_engine* e = startedExternal();
  const qm_media_token out = api.get_output_token(e);
  ASSERT_EQ(submit(e, constantFrames(480, 100, 100)), 1);
  std::vector<int16_t> buffer(480, 0);
  ASSERT_EQ(api.mix_s16_mono_48k(out, buffer.data(), 480, 48000), 1);
  ASSERT_EQ(api.set_paused(e, 1), 1);
  EXPECT_EQ(api.set_paused(e, 1), 1) << "unchanged";
  ASSERT_EQ(submit(e, constantFrames(480, 200, 200)), 1);
  std::fill(buffer.begin(), buffer.end(), 0);
  ASSERT_EQ(api.mix_s16_mono_48k(out, buffer.data(), 480, 48000), 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(api.get_playout_sample(e), 480u);
  // Nothing of the paused time is archived yet, so playout goes on from live.
  ASSERT_EQ(api.set_paused(e, 0), 1);
  EXPECT_EQ(api.get_state(e), kStateLive);
  ASSERT_EQ(submit(e, constantFrames(480, 300, 300)), 1);
  ASSERT_EQ(api.mix_s16_mono_48k(out, buffer.data(), 480, 48000), 1);
  EXPECT_EQ(buffer[0], 300) << "the block submitted while paused was dropped";
}

TEST_F(MediaEngineTest, ExternalOutputAttachAndDetach) {
  qm_media_engine* e = startedExternal();
  const qm_media_token before = api.get_output_token(e);
  EXPECT_EQ(api.set_external_output(e, 0), 0) << "still attached";
  EXPECT_EQ(api.detach_external_output(before), 1);
  EXPECT_EQ(api.detach_external_output(before), 0);
  const qm_media_token after = api.get_output_token(e);
  EXPECT_NE(after, before);
  int16_t mono[32] = {};
  EXPECT_EQ(api.mix_s16_mono_48k(before, mono, 32, 48000), 0);
  EXPECT_EQ(api.mix_s16_mono_48k(after, mono, 32, 48000), 0) << "not attached";

  // Off again: the null device takes over and its clock moves.
  EXPECT_EQ(api.set_external_output(e, 0), 1);
  const qm_media_token input = api.get_hls_input_token(e);
  uint64_t clock = 0;
  ASSERT_EQ(api.get_hls_output_clock_frames(input, &clock), 1);
  EXPECT_TRUE(waitFor([&] {
    uint64_t now = 0;
    return api.get_hls_output_clock_frames(input, &now) == 1 && now >= clock + 960;
  }));
  EXPECT_EQ(api.get_hls_output_clock_frames(input, nullptr), 0);

  EXPECT_EQ(api.set_external_output(e, 1), 1) << "attached again";
  EXPECT_EQ(api.mix_s16_mono_48k(api.get_output_token(e), mono, 32, 48000), 1);
}

TEST_F(MediaEngineTest, TheNullDevicePlaysWhatIsSubmitted) {
  const std::filesystem::path capture = folder.path() / "heard.raw";
  setenv("QUILLMERE_MEDIA_NULL_CAPTURE", capture.c_str(), 1);
  qm_media_engine* e = make();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(api.start_hls(e, "a", "b"), 1);
  ASSERT_EQ(submit(e, constantFrames(960, 1234, -1234)), 1);
  ASSERT_TRUE(waitFor([&] { return api.get_playout_sample(e) >= 960; }));
  api.stop(e);
  std::ifstream in(capture, std::ios::binary);
  std::vector<int16_t> heard;
  int16_t sample;
  while (in.read(reinterpret_cast<char*>(&sample), 2)) heard.push_back(sample);
  size_t tone = 0;
  for (size_t i = 0; i + 1 < heard.size(); i += 2) tone += heard[i] == 1234 && heard[i + 1] == -1234;
  EXPECT_EQ(tone, 960u);
}

TEST_F(MediaEngineTest, RtAudioWithoutADeviceFailsTheStart) {
  unsetenv("QUILLMERE_MEDIA_OUTPUT");
  // A JACK server name nobody runs, so a server another test started is not found.
  setenv("JACK_DEFAULT_SERVER", ("qm-media-absent-" + std::to_string(getpid())).c_str(), 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/qm-media", 1);
  qm_media_engine* e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(api.start_hls(e, "a", "b"), 0);
  EXPECT_EQ(api.get_last_error(e), 4);
  setenv("QUILLMERE_MEDIA_OUTPUT", "null", 1);
  EXPECT_EQ(api.start_hls(e, "a", "b"), 1) << "the failure undid the start";
  unsetenv("JACK_DEFAULT_SERVER");
  unsetenv("PULSE_SERVER");
}

TEST_F(MediaEngineTest, TheRtAudioDevicePlaysOnAJackDummyServer) {
  const std::string server = "qm-media-" + std::to_string(getpid());
  const pid_t jackd = fork();
  if (jackd == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("jackd", "jackd", "-n", server.c_str(), "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(jackd, 0);
  unsetenv("QUILLMERE_MEDIA_OUTPUT");
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  qm_media_engine* e = make();
  ASSERT_NE(e, nullptr);
  // The server takes a moment to come up; each refused start is undone completely.
  const bool started = waitFor([&] { return api.start_hls(e, "a", "b") == 1; }, std::chrono::seconds(15));
  if (started) {
    ASSERT_EQ(submit(e, constantFrames(2048, 500, 500)), 1);
    EXPECT_TRUE(waitFor([&] { return api.get_playout_sample(e) >= 2048; }));
    EXPECT_EQ(api.get_last_error(e), 0);
    api.stop(e);
  }
  kill(jackd, SIGTERM);
  waitpid(jackd, nullptr, 0);
  unsetenv("JACK_DEFAULT_SERVER");
  if (!started) GTEST_SKIP() << "JACK's dummy server could not start here";
}

TEST_F(MediaEngineTest, StallsAfterSixSecondsWithoutAudio) {
  qm_media_engine* e = startedExternal();
  ASSERT_EQ(submit(e, constantFrames(480, 1, 1)), 1);
  ASSERT_EQ(api.get_state(e), kStateLive);
  EXPECT_TRUE(waitFor([&] { return api.get_state(e) == kStateStalled; }));
  ASSERT_EQ(submit(e, constantFrames(480, 1, 1)), 1);
  EXPECT_EQ(api.get_state(e), kStateLive);
}

TEST_F(MediaEngineTest, ControlsRefuseOutOfRangeValues) {
  qm_media_engine* e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(api.seek_behind_live(e, 1000), 0) << "not started";
  EXPECT_EQ(api.set_paused(e, 1), 0);
  EXPECT_EQ(api.return_to_live(e), 0);
  for (uint32_t minutes : {0u, 181u}) EXPECT_EQ(api.set_dvr_window_minutes(e, minutes), 0) << minutes;
  EXPECT_EQ(api.set_dvr_window_minutes(e, 1), 1);
  ASSERT_EQ(api.set_external_output(e, 1), 1);
  ASSERT_EQ(api.start_hls(e, "a", "b"), 1);
  EXPECT_EQ(api.seek_behind_live(e, 10'800'001), 0);
  EXPECT_EQ(api.seek_behind_live(e, 1000), 0) << "no finalised segment yet";
  EXPECT_EQ(api.return_to_live(e), 1);
}

}  // namespace
}  // namespace qm::media::test
