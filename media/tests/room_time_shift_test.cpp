#include <quillmere_media.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media_library.h"

namespace qm::media::test {
namespace {

// A ramp whose value tells the timeline position it was recorded at.
int16_t rampAt(uint64_t position) { return static_cast<int16_t>(position % 20000) - 10000; }

class RoomTimeShiftTest : public ::testing::Test {
protected:
  MediaLibrary lib;
  decltype(&qm_room_timeshift_create) create = QM_BIND(lib, qm_room_timeshift_create);
  decltype(&qm_room_timeshift_destroy) destroy = QM_BIND(lib, qm_room_timeshift_destroy);
  decltype(&qm_room_timeshift_detach) detach = QM_BIND(lib, qm_room_timeshift_detach);
  decltype(&qm_room_timeshift_get_token) getToken = QM_BIND(lib, qm_room_timeshift_get_token);
  decltype(&qm_room_timeshift_get_status) getStatus = QM_BIND(lib, qm_room_timeshift_get_status);
  decltype(&qm_room_timeshift_pause) pause = QM_BIND(lib, qm_room_timeshift_pause);
  decltype(&qm_room_timeshift_play) play = QM_BIND(lib, qm_room_timeshift_play);
  decltype(&qm_room_timeshift_jump_to_live) jumpToLive = QM_BIND(lib, qm_room_timeshift_jump_to_live);
  decltype(&qm_room_timeshift_seek_by_ms) seekBy = QM_BIND(lib, qm_room_timeshift_seek_by_ms);
  decltype(&qm_room_timeshift_seek_to_ms) seekTo = QM_BIND(lib, qm_room_timeshift_seek_to_ms);
  decltype(&qm_room_timeshift_render_s16_mono_48k) render =
      QM_BIND(lib, qm_room_timeshift_render_s16_mono_48k);

  std::vector<RoomTimeShiftHandle*> handles;
  uint64_t fed = 0;  // samples rendered into the buffer under test

  void TearDown() override {
    for (auto* h : handles) destroy(h);
  }

  RoomTimeShiftHandle* make(uint32_t seconds) {
    RoomTimeShiftHandle* h = create(seconds);
    if (h != nullptr) handles.push_back(h);
    return h;
  }

  void release(RoomTimeShiftHandle* h) {
    std::erase(handles, h);
    destroy(h);
  }

  TimeShiftStatus status(RoomTimeShiftHandle* h) {
    TimeShiftStatus s{};
    s.size = sizeof s;
    EXPECT_EQ(getStatus(h, &s), 1);
    return s;
  }

  // Renders one block of the ramp; returns the render's answer and the block it played.
  int renderRamp(RoomTimeShiftHandle* h, uint64_t count, std::vector<int16_t>& out) {
    std::vector<int16_t> in(count);
    for (uint64_t i = 0; i < count; ++i) in[i] = rampAt(fed + i);
    out.assign(count, 12345);
    fed += count;
    return render(getToken(h), in.data(), out.data(), count, 48000);
  }

  void feed(RoomTimeShiftHandle* h, uint64_t samples) {
    std::vector<int16_t> out;
    while (samples > 0) {
      const uint64_t n = std::min<uint64_t>(samples, 4800);
      renderRamp(h, n, out);
      samples -= n;
    }
  }
};

TEST_F(RoomTimeShiftTest, CapacityFollowsSeconds) {
  const struct { uint32_t seconds; uint64_t capacity; } cases[] = {
      {0, 2880000}, {1, 48000}, {87, 4176000}, {88, 4194304}, {90, 4194304}};
  for (const auto& c : cases) {
    RoomTimeShiftHandle* h = make(c.seconds);
    ASSERT_NE(h, nullptr);
    const TimeShiftStatus s = status(h);
    EXPECT_EQ(s.capacitySamples, c.capacity) << c.seconds << " s";
    EXPECT_EQ(s.sampleRate, 48000u);
    EXPECT_EQ(s.playing, 1u);
    EXPECT_EQ(s.shifted, 0u);
    release(h);
  }
}

TEST_F(RoomTimeShiftTest, EightBuffersAtMostAndTokensStayDistinct) {
  std::vector<uint64_t> tokens;
  for (int i = 0; i < 8; ++i) {
    RoomTimeShiftHandle* h = make(1);
    ASSERT_NE(h, nullptr) << i;
    tokens.push_back(getToken(h));
  }
  EXPECT_EQ(create(1), nullptr);
  const uint64_t freed = tokens[3];
  release(handles[3]);
  RoomTimeShiftHandle* again = make(1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(getToken(again) & 7, freed & 7);
  EXPECT_NE(getToken(again), freed);
  int16_t sample = 0;
  EXPECT_EQ(render(freed, &sample, &sample, 1, 48000), -1) << "the old token of a reused slot";
}

TEST_F(RoomTimeShiftTest, RenderRefusesBadCallsAndAnswersTheProbe) {
  RoomTimeShiftHandle* h = make(1);
  ASSERT_NE(h, nullptr);
  const uint64_t token = getToken(h);
  ASSERT_NE(token, 0u);
  std::vector<int16_t> in(48001, 7), out(48001, 0);
  EXPECT_EQ(render(token, nullptr, nullptr, 0, 48000), 0) << "the hook's install probe";
  EXPECT_EQ(render(0, in.data(), out.data(), 10, 48000), -1);
  EXPECT_EQ(render(token, in.data(), out.data(), 10, 44100), -1);
  EXPECT_EQ(render(token, nullptr, out.data(), 10, 48000), -1);
  EXPECT_EQ(render(token, in.data(), nullptr, 10, 48000), -1);
  EXPECT_EQ(render(token + 8, in.data(), out.data(), 10, 48000), -1);
  EXPECT_EQ(render(token, in.data(), out.data(), 48001, 48000), -1) << "more than the ring holds";
  EXPECT_EQ(render(token, in.data(), out.data(), 48000, 48000), 0);
  EXPECT_EQ(out[0], 0) << "live audio leaves the output untouched";

  EXPECT_EQ(detach(token), 1);
  EXPECT_EQ(detach(token), 0);
  EXPECT_EQ(getToken(h), 0u);
  EXPECT_EQ(render(token, nullptr, nullptr, 0, 48000), -1);
  EXPECT_EQ(render(token, in.data(), out.data(), 10, 48000), -1);
}

TEST_F(RoomTimeShiftTest, CommandsAndStatusRefuseWhatTheyCannotTake) {
  RoomTimeShiftHandle* h = make(1);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(play(h), 1) << i;
  EXPECT_EQ(pause(h), 0);
  EXPECT_EQ(seekTo(h, 0), 0);
  EXPECT_EQ(pause(nullptr), -1);
  EXPECT_EQ(seekBy(nullptr, 5), -1);
  EXPECT_EQ(jumpToLive(nullptr), -1);
  feed(h, 480);
  EXPECT_EQ(pause(h), 1) << "a render takes the waiting commands";

  TimeShiftStatus s{};
  EXPECT_EQ(getStatus(nullptr, &s), -1);
  EXPECT_EQ(getStatus(h, nullptr), -1);
  s.size = 3;
  EXPECT_EQ(getStatus(h, &s), -1);

  unsigned char raw[56];
  std::memset(raw, 0xAB, sizeof raw);
  const uint32_t size = 16;
  std::memcpy(raw, &size, 4);
  EXPECT_EQ(getStatus(h, reinterpret_cast<TimeShiftStatus*>(raw)), 1);
  uint32_t fields[4];
  std::memcpy(fields, raw, sizeof fields);
  EXPECT_EQ(fields[0], 16u);
  EXPECT_EQ(fields[3], 48000u);
  for (size_t i = 16; i < sizeof raw; ++i) ASSERT_EQ(raw[i], 0xAB) << "byte " << i;
}

TEST_F(RoomTimeShiftTest, PauseFadesOutWithin240SamplesAndPlayResumesWhereItStopped) {
  RoomTimeShiftHandle* h = make(2);
  ASSERT_NE(h, nullptr);
  feed(h, 48000);
  std::vector<int16_t> out;
  ASSERT_EQ(pause(h), 1);
  ASSERT_EQ(renderRamp(h, 480, out), 1);
  // The fade starts from the live position and reaches silence by sample 240.
  EXPECT_EQ(out[0], rampAt(48000));
  for (size_t i = 240; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_LT(std::abs(out[200]), std::abs(rampAt(48200)));
  const uint64_t stoppedAt = status(h).readPosition;
  EXPECT_LE(stoppedAt, 48000u + 241);
  ASSERT_EQ(renderRamp(h, 480, out), 1);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  EXPECT_EQ(status(h).readPosition, stoppedAt);
  EXPECT_EQ(status(h).shifted, 1u);

  ASSERT_EQ(play(h), 1);
  ASSERT_EQ(renderRamp(h, 960, out), 1);
  for (size_t i = 240; i < out.size(); ++i) ASSERT_EQ(out[i], rampAt(stoppedAt + i)) << i;
  EXPECT_EQ(status(h).readPosition, stoppedAt + 960);
}

TEST_F(RoomTimeShiftTest, SeekToPlaysFromTheOldestOrLandsOnLive) {
  RoomTimeShiftHandle* h = make(1);
  ASSERT_NE(h, nullptr);
  feed(h, 96000);  // twice the capacity: the oldest held sample is 48000
  std::vector<int16_t> out;
  ASSERT_EQ(seekTo(h, 0), 1);
  ASSERT_EQ(renderRamp(h, 960, out), 1);
  // The block just recorded pushed the oldest sample on by 960.
  const uint64_t oldest = 48000 + 960;
  EXPECT_EQ(status(h).oldestSample, oldest);
  for (size_t i = 240; i < out.size(); ++i) ASSERT_EQ(out[i], rampAt(oldest + i)) << i;
  EXPECT_EQ(status(h).shifted, 1u);

  for (int64_t ms : {int64_t{900}, int64_t{5000}, int64_t{-1}}) {
    ASSERT_EQ(seekTo(h, ms), 1);
    const uint64_t live = status(h).writePosition;
    ASSERT_EQ(renderRamp(h, 480, out), 1) << ms;
    EXPECT_EQ(out[0], 0) << "fades in from silence";
    for (size_t i = 240; i < out.size(); ++i) ASSERT_EQ(out[i], rampAt(live + i)) << ms << " " << i;
    EXPECT_EQ(status(h).shifted, 0u) << "caught up at full gain: live again";
    ASSERT_EQ(renderRamp(h, 480, out), 0);
  }
}

TEST_F(RoomTimeShiftTest, PlayingNearLiveRejoinsWithAFadeIn) {
  RoomTimeShiftHandle* h = make(1);
  ASSERT_NE(h, nullptr);
  feed(h, 2 * 48000);
  std::vector<int16_t> out;
  // 2400 samples behind, or in the newest tenth of the one-second span, is near live.
  const struct { int64_t behindMs; bool rejoins; } cases[] = {
      {40, true}, {50, true}, {90, true}, {200, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(jumpToLive(h), 1);
    feed(h, 960);
    ASSERT_EQ(status(h).shifted, 0u);
    ASSERT_EQ(seekBy(h, -c.behindMs), 1);
    ASSERT_EQ(renderRamp(h, 480, out), 1);
    const TimeShiftStatus before = status(h);
    EXPECT_EQ(before.writePosition - before.readPosition, static_cast<uint64_t>(c.behindMs) * 48);
    const uint64_t live = before.writePosition;
    ASSERT_EQ(renderRamp(h, 480, out), 1);
    if (c.rejoins) {
      EXPECT_EQ(out[0], 0) << c.behindMs;
      for (size_t i = 240; i < out.size(); ++i) ASSERT_EQ(out[i], rampAt(live + i)) << c.behindMs;
      EXPECT_EQ(status(h).shifted, 0u);
    } else {
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], rampAt(live - static_cast<uint64_t>(c.behindMs) * 48 + i)) << i;
      EXPECT_EQ(status(h).shifted, 1u);
    }
  }
}

TEST_F(RoomTimeShiftTest, RenderCountsAndPositionsArePublished) {
  RoomTimeShiftHandle* h = make(1);
  ASSERT_NE(h, nullptr);
  feed(h, 4800 * 3);
  const TimeShiftStatus s = status(h);
  EXPECT_EQ(s.renders, 3u);
  EXPECT_EQ(s.writePosition, 14400u);
  EXPECT_EQ(s.readPosition, 14400u);
  EXPECT_EQ(s.oldestSample, 0u);
}

}  // namespace
}  // namespace qm::media::test
