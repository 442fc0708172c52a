// The audio thread renders while the control thread posts commands, reads the status and
// finally detaches and destroys the buffer; under ThreadSanitizer.
#include <quillmere_media.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(RoomTimeShiftRaceTest, RendersCommandsStatusAndDetachRunTogether) {
  RoomTimeShiftHandle* h = qm_room_timeshift_create(1);
  ASSERT_NE(h, nullptr);
  const uint64_t token = qm_room_timeshift_get_token(h);
  std::atomic<bool> detached{false};
  std::atomic<int> renders{0};
  std::thread audio([&] {
    std::vector<int16_t> in(480, 1000), out(480);
    while (qm_room_timeshift_render_s16_mono_48k(token, in.data(), out.data(), 480, 48000) >= 0) {
      renders.fetch_add(1);
    }
    EXPECT_TRUE(detached.load()) << "renders are refused only after the detach";
  });
  while (renders.load() < 50) std::this_thread::yield();
  for (int i = 0; i < 2000; ++i) {
    switch (i % 4) {
      case 0: qm_room_timeshift_pause(h); break;
      case 1: qm_room_timeshift_seek_by_ms(h, -300); break;
      case 2: qm_room_timeshift_play(h); break;
      default: qm_room_timeshift_jump_to_live(h); break;
    }
    TimeShiftStatus status{};
    status.size = sizeof status;
    ASSERT_EQ(qm_room_timeshift_get_status(h, &status), 1);
    ASSERT_LE(status.oldestSample, status.readPosition);
    ASSERT_LE(status.readPosition, status.writePosition);
  }
  detached.store(true);
  EXPECT_EQ(qm_room_timeshift_detach(token), 1);
  audio.join();
  qm_room_timeshift_destroy(h);
}

}  // namespace
