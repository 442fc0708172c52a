#pragma once
// The decoding graph of one playback: libavformat reads the HLS stream with every request
// routed through the download handler, libavcodec decodes, libswresample makes 48 kHz stereo
// float, and a steady-clock pacer hands out 480-frame quanta to the PCM delivery.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "qm_hls/hls_download.h"
#include "qm_hls/hls_pcm.h"

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVAudioFifo;

namespace qm_hls {

class HlsStreamGraph {
 public:
  HlsStreamGraph(HlsCallbackFlags flags, HlsPlaybackState& state, HlsQuantumTarget target, bool paced);
  ~HlsStreamGraph();

  // "create adaptive media source": a demuxer over the checked root text, nothing fetched yet.
  void createSource(const std::string& rootText);
  // "create media-source audio input": opens the stream within the deadline and readies the
  // decoder and resampler. Fails with HlsError after setting failureText when it has one.
  void openInput(std::chrono::milliseconds deadline, std::string& failureText);

  bool start();  // plays (starts the graph thread on first use)
  bool stop();   // pauses
  bool seek(double secondsFromWindowStart);
  void close();  // ends the graph thread and frees everything

 private:
  void graphThread();
  bool decodeSome();
  bool performSeek(int64_t targetMicros);

  HlsCallbackFlags flags_;
  HlsPlaybackState& state_;
  HlsQuantumTarget target_;
  bool paced_;

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  int streamIndex_ = -1;
  std::string rootText_;
  std::chrono::steady_clock::time_point openDeadline_{};
  std::atomic<bool> opening_{false};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  bool playing_ = false;
  bool quit_ = false;
  std::atomic<bool> quitFlag_{false};
  int64_t seekMicros_ = -1;
  bool endOfStream_ = false;

  std::array<int16_t, kMaxBlockFrames * 2> pcm_{};

  friend struct HlsIo;
};

}  // namespace qm_hls
