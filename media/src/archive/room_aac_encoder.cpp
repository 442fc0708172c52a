#include "archive/room_aac_encoder.h"

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace qm::media {

namespace {
// Keeps pts, and pts + duration, inside a signed 64-bit value with room to spare.
constexpr uint64_t kMaxRelativePosition = uint64_t{1} << 62;
}  // namespace

PlatformRoomAacEncoder::~PlatformRoomAacEncoder() { finish(); }

bool PlatformRoomAacEncoder::start(uint32_t sampleRate, uint32_t channels, uint32_t bitrate,
                                   RoomAacFrameCallback callback, void* user) {
  if (started_ || sampleRate != kSampleRate || channels != 1 || bitrate == 0 || callback == nullptr)
    return false;
  bitrate_ = bitrate;
  callback_ = callback;
  user_ = user;
  nextPosition_ = basePosition_ = writtenEnd_ = creditedEnd_ = 0;
  fill_ = 0;
  positioned_ = false;
  if (!openCodec()) {
    callback_ = nullptr;
    user_ = nullptr;
    return false;
  }
  started_ = true;
  return true;
}

bool PlatformRoomAacEncoder::openCodec() {
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (aac == nullptr) return false;
  codec_ = avcodec_alloc_context3(aac);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    closeCodec();
    return false;
  }
  codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec_->sample_rate = static_cast<int>(kSampleRate);
  av_channel_layout_default(&codec_->ch_layout, 1);
  codec_->bit_rate = bitrate_;
  codec_->time_base = AVRational{1, static_cast<int>(kSampleRate)};
  codec_->profile = FF_PROFILE_AAC_LOW;
  if (avcodec_open2(codec_, aac, nullptr) < 0 || codec_->frame_size != static_cast<int>(kFrameSamples)) {
    closeCodec();
    return false;
  }
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->sample_rate = static_cast<int>(kSampleRate);
  frame_->nb_samples = static_cast<int>(kFrameSamples);
  if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0) {
    closeCodec();
    return false;
  }
  return true;
}

void PlatformRoomAacEncoder::closeCodec() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
}

bool PlatformRoomAacEncoder::write(const int16_t* samples, uint32_t count, uint64_t position) {
  if (!started_ || (samples == nullptr && count != 0)) return false;
  if (positioned_ && position < nextPosition_) return false;
  if (position > UINT64_MAX - count) return false;
  if (!positioned_) {
    basePosition_ = nextPosition_ = position;
    positioned_ = true;
  }
  static const std::array<int16_t, kFrameSamples> silence{};
  while (nextPosition_ < position) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(position - nextPosition_, kFrameSamples));
    if (!feed(silence.data(), piece, nextPosition_)) return false;
    nextPosition_ += piece;
  }
  if (count != 0 && !feed(samples, count, position)) return false;
  nextPosition_ = position + count;
  return true;
}

bool PlatformRoomAacEncoder::feed(const int16_t* samples, uint32_t count, uint64_t position) {
  while (count > 0) {
    if (fill_ == 0) framePosition_ = position;
    const uint32_t take = std::min(count, kFrameSamples - fill_);
    std::copy_n(samples, take, frameBuffer_.begin() + fill_);
    fill_ += take;
    samples += take;
    position += take;
    count -= take;
    writtenEnd_ = position - basePosition_;
    if (fill_ == kFrameSamples && !encodeFrame()) return false;
  }
  return true;
}

bool PlatformRoomAacEncoder::encodeFrame() {
  if (framePosition_ < basePosition_ || framePosition_ - basePosition_ > kMaxRelativePosition) return false;
  if (av_frame_make_writable(frame_) < 0) return false;
  auto* out = reinterpret_cast<float*>(frame_->data[0]);
  for (uint32_t i = 0; i < kFrameSamples; ++i) out[i] = static_cast<float>(frameBuffer_[i]) / 32768.0f;
  frame_->pts = static_cast<int64_t>(framePosition_ - basePosition_);
  int rc = avcodec_send_frame(codec_, frame_);
  if (rc == AVERROR(EAGAIN)) {
    if (!drain()) return false;
    rc = avcodec_send_frame(codec_, frame_);
  }
  if (rc < 0 || !drain()) return false;
  fill_ = 0;
  return true;
}

bool PlatformRoomAacEncoder::drain() {
  for (;;) {
    const int rc = avcodec_receive_packet(codec_, packet_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    const int64_t start = packet_->pts;
    const int64_t duration = packet_->duration > 0 ? packet_->duration : kFrameSamples;
    const int64_t from = std::max(start, static_cast<int64_t>(creditedEnd_));
    const int64_t to = std::min(start + duration, static_cast<int64_t>(writtenEnd_));
    bool ok = true;
    if (to > from) {
      const auto samples = static_cast<uint32_t>(std::min<int64_t>(to - from, kFrameSamples));
      ok = packet_->size > 0 && callback_(user_, packet_->data, static_cast<uint32_t>(packet_->size), samples);
      if (ok) creditedEnd_ = static_cast<uint64_t>(from) + samples;
    }
    av_packet_unref(packet_);
    if (!ok) return false;
  }
}

bool PlatformRoomAacEncoder::flush() {
  if (!started_) return false;
  if (fill_ > 0) {
    std::fill(frameBuffer_.begin() + fill_, frameBuffer_.end(), int16_t{0});
    fill_ = kFrameSamples;
    if (!encodeFrame()) return false;
  }
  if (avcodec_send_frame(codec_, nullptr) < 0 || !drain()) return false;
  if (creditedEnd_ != writtenEnd_) return false;
  // A drained libavcodec context takes no more input: what follows goes to a fresh one,
  // still stamped from the same base.
  closeCodec();
  return openCodec();
}

bool PlatformRoomAacEncoder::finish() {
  if (!started_) return true;
  const bool flushed = codec_ != nullptr && flush();
  closeCodec();
  started_ = false;
  callback_ = nullptr;
  user_ = nullptr;
  return flushed;
}

}  // namespace qm::media
