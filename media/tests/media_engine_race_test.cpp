// The HLS player's thread submits and the host's audio thread mixes while the owner pauses,
// changes the volume, detaches and stops; under ThreadSanitizer.
#include <quillmere_media.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

TEST(MediaEngineRaceTest, SubmitMixAndControlRunTogether) {
  setenv("QUILLMERE_MEDIA_OUTPUT", "null", 1);
  const auto root = std::filesystem::temp_directory_path() / ("qm-media-race-" + std::to_string(getpid()));
  qm_media_engine* e = qm_media_create(root.c_str(), 1, 10'000'000);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(qm_media_set_external_output(e, 1), 1);
  ASSERT_EQ(qm_media_start_hls(e, "a", "b"), 1);
  const qm_media_token input = qm_media_get_hls_input_token(e);
  std::atomic<bool> done{false};
  std::atomic<int> submitted{0}, mixed{0};
  std::thread player([&] {
    std::vector<int16_t> block(2048 * 2, 1200);
    while (!done.load()) {
      if (qm_media_submit_hls_pcm(input, block.data(), 2048) == 1) submitted.fetch_add(1);
      std::this_thread::yield();
    }
  });
  std::thread host([&] {
    std::vector<int16_t> mono(480);
    while (!done.load()) {
      if (qm_media_mix_s16_mono_48k(qm_media_get_output_token(e), mono.data(), 480, 48000) == 1) mixed.fetch_add(1);
      std::this_thread::yield();
    }
  });
  while (submitted.load() < 100 || mixed.load() < 100) std::this_thread::yield();
  for (int i = 0; i < 50; ++i) {
    qm_media_set_paused(e, i % 2);
    qm_media_set_volume(e, 0.5f + 0.01f * i);
    EXPECT_EQ(qm_media_detach_external_output(qm_media_get_output_token(e)), 1);
    EXPECT_EQ(qm_media_set_external_output(e, 1), 1);
    qm_media_get_state(e);
  }
  qm_media_stop(e);
  done.store(true);
  player.join();
  host.join();
  EXPECT_EQ(qm_media_get_hls_input_token(e), 0u);
  qm_media_destroy(e);
  std::filesystem::remove_all(root);
}

}  // namespace
