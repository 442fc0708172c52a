#pragma once
// The HLS stream player: one playback at a time, each on its own worker thread, fed to the
// media library's HLS input as 48 kHz 16-bit stereo blocks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "qm_hls/hls_fetch.h"
#include "qm_hls/hls_pcm.h"

namespace qm_hls {

enum class HlsStartResult : int { Started = 0, UnsupportedOs = 1, Failed = 2 };

class HlsDecoder;

// Where a seek request lands, in seconds from the start of the window, truncated to 100 ns: the
// return-to-live request (1e12) goes 6 s before the live edge, any other request that many
// seconds behind it; never below 0.
double hlsSeekTargetSeconds(double windowSeconds, double request);

// What a new worker owns.
struct HlsWorkerArgs {
  HlsPcmSubmitFn submit = nullptr;
  uint64_t pcmToken = 0;
  std::string tokenQuery;
  std::string playlistUrl;
  HlsDecoder* player = nullptr;
};

class HlsDecoder {
 public:
  HlsDecoder() = default;
  ~HlsDecoder();
  HlsDecoder(const HlsDecoder&) = delete;
  HlsDecoder& operator=(const HlsDecoder&) = delete;

  // Blocks until the playback plays or its start-up failed (at most 30 s plus the worker's end).
  HlsStartResult start(std::string playlistUrl, std::string tokenQuery, uint64_t pcmToken, HlsPcmSubmitFn submit);
  void stop();
  bool seekBehindLive(double seconds);
  bool returnToLive();
  bool setPaused(bool paused);
  bool setVolume(float volume);
  std::string lastError() const;
  double windowSeconds() const { return windowSeconds_.load(); }
  bool failed() const { return failed_.load(); }

  // How the player reaches servers (extra CA file); the defaults are the production ones.
  void setFetchOptions(const HttpGetOptions& options) { fetchOptions_ = options; }
  // Off: quanta are handed out as fast as they are decoded (measurement only).
  void setPacing(bool paced) { paced_ = paced; }

 private:
  friend struct HlsWorker;
  void runWorker(HlsWorkerArgs args);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::thread worker_;
  bool stopRequested_ = false;
  bool paused_ = false;
  bool initDone_ = false;
  bool running_ = false;
  bool unsupportedOs_ = false;  // the Linux decoder exists wherever the player builds
  std::atomic<bool> acceptingCallbacks_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int32_t> inFlightCallbacks_{0};
  std::atomic<double> windowSeconds_{0.0};
  std::atomic<float> volume_{1.0f};
  double seekRequest_ = -1.0;
  std::string lastError_;

  HttpGetOptions fetchOptions_;
  bool paced_ = true;
};

}  // namespace qm_hls
