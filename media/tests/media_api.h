// Every qm_media_* export bound from the loaded library, plus small helpers for tests.
#pragma once

#include <quillmere_media.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media_library.h"

namespace qm::media::test {

struct MediaApi {
  MediaLibrary lib;
#define QM_MEDIA_FN(name) decltype(&::qm_media_##name) name = lib.bind<decltype(::qm_media_##name)>("qm_media_" #name)
  QM_MEDIA_FN(create);
  QM_MEDIA_FN(destroy);
  QM_MEDIA_FN(start_hls);
  QM_MEDIA_FN(stop);
  QM_MEDIA_FN(get_state);
  QM_MEDIA_FN(get_last_error);
  QM_MEDIA_FN(submit_hls_pcm);
  QM_MEDIA_FN(get_hls_input_token);
  QM_MEDIA_FN(get_hls_output_clock_frames);
  QM_MEDIA_FN(release_hls_output);
  QM_MEDIA_FN(set_external_output);
  QM_MEDIA_FN(detach_external_output);
  QM_MEDIA_FN(get_output_token);
  QM_MEDIA_FN(mix_s16_mono_48k);
  QM_MEDIA_FN(mix_f32_mono_48k);
  QM_MEDIA_FN(seek_behind_live);
  QM_MEDIA_FN(return_to_live);
  QM_MEDIA_FN(set_paused);
  QM_MEDIA_FN(set_volume);
  QM_MEDIA_FN(set_dvr_window_minutes);
  QM_MEDIA_FN(set_archive_ingest);
  QM_MEDIA_FN(get_archive_overruns);
  QM_MEDIA_FN(get_live_overruns);
  QM_MEDIA_FN(get_dvr_bytes);
  QM_MEDIA_FN(get_dvr_duration_samples);
  QM_MEDIA_FN(get_live_edge_sample);
  QM_MEDIA_FN(get_dvr_output_overruns);
  QM_MEDIA_FN(get_output_underrun_frames);
  QM_MEDIA_FN(get_playout_sample);
#undef QM_MEDIA_FN
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-media-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Polls until the condition holds or a generous deadline passes.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Interleaved stereo frames with the same value on both channels.
inline std::vector<int16_t> constantFrames(uint32_t frames, int16_t left, int16_t right) {
  std::vector<int16_t> out(size_t{frames} * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    out[2 * i] = left;
    out[2 * i + 1] = right;
  }
  return out;
}

}  // namespace qm::media::test
