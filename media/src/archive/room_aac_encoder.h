#pragma once

#include <array>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qm::media {

// Receives one raw AAC frame and the real samples it carries (at most 1024); false refuses
// the frame and fails the operation that produced it.
using RoomAacFrameCallback = bool (*)(void* user, const uint8_t* bytes, uint32_t byteCount,
                                      uint32_t samples);

class RoomAacEncoderPort {
public:
  virtual ~RoomAacEncoderPort() = default;
  virtual bool start(uint32_t sampleRate, uint32_t channels, uint32_t bitrate,
                     RoomAacFrameCallback callback, void* user) = 0;
  virtual bool write(const int16_t* samples, uint32_t count, uint64_t position) = 0;
  virtual bool flush() = 0;
  virtual bool finish() = 0;
};

// AAC LC, 48 kHz mono, over libavcodec's native "aac" encoder. Cuts the 16-bit input into
// 1024-sample frames stamped with their position after the first sample written; gaps in
// the positions are filled with silence so the stream stays continuous in time.
//
// The encoder delays its output by one frame and starts with a priming packet. Each packet
// is credited with the part of [pts, pts + duration) that real samples cover and that no
// earlier packet was credited with; packets without such samples are dropped. The credits
// therefore add up to the samples written, and a flush (which pads the last frame with
// zeros) reports the real remainder with the frame that closes it.
//
// One thread calls every operation; the callback runs on it, inside write and flush.
class PlatformRoomAacEncoder final : public RoomAacEncoderPort {
public:
  static constexpr uint32_t kFrameSamples = 1024;
  static constexpr uint32_t kSampleRate = 48000;

  PlatformRoomAacEncoder() = default;
  ~PlatformRoomAacEncoder() override;
  PlatformRoomAacEncoder(const PlatformRoomAacEncoder&) = delete;
  PlatformRoomAacEncoder& operator=(const PlatformRoomAacEncoder&) = delete;

  bool start(uint32_t sampleRate, uint32_t channels, uint32_t bitrate,
             RoomAacFrameCallback callback, void* user) override;
  bool write(const int16_t* samples, uint32_t count, uint64_t position) override;
  bool flush() override;
  bool finish() override;

private:
  bool openCodec();
  void closeCodec();
  bool feed(const int16_t* samples, uint32_t count, uint64_t position);
  bool encodeFrame();
  bool drain();

  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  RoomAacFrameCallback callback_ = nullptr;
  void* user_ = nullptr;
  uint64_t nextPosition_ = 0;
  uint64_t basePosition_ = 0;
  // Relative to the base: the end of the real samples fed and the end of those already
  // reported with a frame.
  uint64_t writtenEnd_ = 0;
  uint64_t creditedEnd_ = 0;
  std::array<int16_t, kFrameSamples> frameBuffer_{};
  uint64_t framePosition_ = 0;
  uint32_t fill_ = 0;
  uint32_t bitrate_ = 128000;
  bool started_ = false;
  bool positioned_ = false;
};

}  // namespace qm::media
