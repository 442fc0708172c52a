#include "dvr/opus_archive.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace qm::media {

namespace {
constexpr int32_t kMaxPacketBytes = 4096;
}

OpusArchiveWriter::OpusArchiveWriter(DvrSegmentStore& store, uint64_t segmentLength)
    : store_(store),
      framesPerSegment_(segmentLength % kPacketFrames == 0 ? static_cast<uint32_t>(segmentLength / kPacketFrames) : 0) {}

OpusArchiveWriter::~OpusArchiveWriter() { freeEncoder(); }

void OpusArchiveWriter::freeEncoder() {
  if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
  encoder_ = nullptr;
}

bool OpusArchiveWriter::open() {
  if (open_) return true;
  if (framesPerSegment_ == 0) return false;
  int error = 0;
  encoder_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  if (encoder_ == nullptr || error != OPUS_OK) {
    encoder_ = nullptr;
    return false;
  }
  opus_int32 lookahead = 0;
  if (opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(96000)) != OPUS_OK ||
      opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(5)) != OPUS_OK ||
      opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK ||
      !store_.setPreSkip(static_cast<uint32_t>(lookahead)) || !store_.open(true)) {
    freeEncoder();
    return false;
  }
  fill_ = 0;
  framesInSegment_ = 0;
  haveInput_ = false;
  haveAudioEnd_ = false;
  open_ = true;
  return true;
}

bool OpusArchiveWriter::encodePacket(const int16_t* frames, uint64_t position, uint32_t advance) {
  uint8_t packet[kMaxPacketBytes];
  const opus_int32 bytes = opus_encode(encoder_, frames, kPacketFrames, packet, kMaxPacketBytes);
  if (bytes <= 0) return false;
  if (!store_.appendPacket(position, kPacketFrames, packet, static_cast<size_t>(bytes), advance)) return false;
  if (advance != 0) {
    audioEnd_ = position + advance;
    haveAudioEnd_ = true;
  }
  return true;
}

bool OpusArchiveWriter::endSegment(bool finalise, bool pad) {
  if (encoder_ == nullptr) return false;
  if (pad && fill_ > 0) {
    std::fill(frame_ + size_t{fill_} * 2, frame_ + kPacketFrames * 2, int16_t{0});
    if (!encodePacket(frame_, framePosition_, fill_)) return false;
    fill_ = 0;
  }
  static const int16_t silence[kPacketFrames * 2] = {};
  if (!encodePacket(silence, haveAudioEnd_ ? audioEnd_ : expectedPosition_, 0)) return false;
  if (finalise && !store_.finaliseSegment()) return false;
  framesInSegment_ = 0;
  return opus_encoder_ctl(encoder_, OPUS_RESET_STATE) == OPUS_OK;
}

bool OpusArchiveWriter::write(const PcmBlock& block, bool discontinuity) {
  if (!open_ || block.frames == 0 || block.frames > kMaxBlockFrames) return false;
  if (haveInput_) {
    if (block.firstSample < expectedPosition_) return false;
    const bool gap = block.firstSample > expectedPosition_;
    if ((discontinuity || gap) && !endSegment(true, true)) return false;
  }
  expectedPosition_ = block.firstSample + block.frames;
  haveInput_ = true;
  for (uint32_t copied = 0; copied < block.frames;) {
    if (fill_ == 0) framePosition_ = block.firstSample + copied;
    const uint32_t k = std::min(block.frames - copied, kPacketFrames - fill_);
    std::memcpy(frame_ + size_t{fill_} * 2, block.samples + size_t{copied} * 2, size_t{k} * 2 * sizeof(int16_t));
    fill_ += k;
    copied += k;
    if (fill_ == kPacketFrames) {
      if (encoder_ == nullptr) return false;
      if (framesInSegment_ >= framesPerSegment_ && !endSegment(false, false)) return false;
      if (!encodePacket(frame_, framePosition_, kPacketFrames)) return false;
      ++framesInSegment_;
      fill_ = 0;
    }
  }
  return true;
}

bool OpusArchiveWriter::close() {
  if (!open_) return true;
  bool ok = true;
  if (haveInput_) ok = endSegment(false, true);
  freeEncoder();
  open_ = false;
  return store_.close() && ok;
}

OpusDvrReader::~OpusDvrReader() { freeDecoder(); }

void OpusDvrReader::freeDecoder() {
  if (decoder_ != nullptr) opus_decoder_destroy(decoder_);
  decoder_ = nullptr;
}

bool OpusDvrReader::open(const SeekPoint& s) {
  open_ = false;
  exhausted_ = false;
  freeDecoder();
  bytes_.clear();
  pendingFrames_ = 0;
  pendingOffset_ = 0;
  if (s.startSample >= s.endSample || s.targetSample < s.startSample || s.targetSample > s.endSample) return false;
  if (!store_.readSegment(s.segmentNumber, bytes_)) return false;
  if (!DvrSegmentStore::headerMatches(bytes_, s.preSkip, s.startSample)) return false;
  int error = 0;
  decoder_ = opus_decoder_create(48000, 2, &error);
  if (decoder_ == nullptr || error != OPUS_OK) {
    decoder_ = nullptr;
    return false;
  }
  offset_ = DvrSegmentStore::kHeaderBytes;
  expectedPosition_ = outputPosition_ = s.startSample;
  target_ = s.targetSample;
  end_ = s.endSample;
  preSkipLeft_ = s.preSkip;
  open_ = true;
  return true;
}

bool OpusDvrReader::read(PcmBlock& block) {
  if (!open_ || exhausted_) return false;
  while (pendingFrames_ == 0) {
    if (offset_ >= bytes_.size()) {
      exhausted_ = true;
      return false;
    }
    const uint8_t* d = bytes_.data() + offset_;
    const size_t left = bytes_.size() - offset_;
    if (left < DvrSegmentStore::kRecordHeaderBytes) {
      exhausted_ = true;
      return false;
    }
    uint64_t position;
    uint16_t frames, advance, n;
    std::memcpy(&position, d, 8);
    std::memcpy(&frames, d + 8, 2);
    std::memcpy(&advance, d + 10, 2);
    std::memcpy(&n, d + 12, 2);
    if (n < 1 || n > kMaxPacketBytes || n > left - DvrSegmentStore::kRecordHeaderBytes || frames < 1 ||
        frames > kMaxPacketSamples || advance > frames || position != expectedPosition_) {
      exhausted_ = true;
      return false;
    }
    const int got = opus_decode(decoder_, d + DvrSegmentStore::kRecordHeaderBytes, n, decoded_, frames, 0);
    offset_ += DvrSegmentStore::kRecordHeaderBytes + n;
    if (got != frames) {
      exhausted_ = true;
      return false;
    }
    expectedPosition_ += advance;
    uint32_t skip = std::min<uint32_t>(preSkipLeft_, frames);
    preSkipLeft_ -= skip;
    if (outputPosition_ < target_) {
      const uint64_t more = std::min<uint64_t>(target_ - outputPosition_, frames - skip);
      outputPosition_ += more;
      skip += static_cast<uint32_t>(more);
    }
    if (outputPosition_ >= end_) {
      exhausted_ = true;
      return false;
    }
    pendingOffset_ = skip;
    pendingFrames_ = static_cast<uint32_t>(std::min<uint64_t>(end_ - outputPosition_, frames - skip));
  }
  const uint32_t count = std::min(pendingFrames_, kMaxBlockFrames);
  block.firstSample = outputPosition_;
  block.generation = 0;
  block.frames = count;
  std::memcpy(block.samples, decoded_ + size_t{pendingOffset_} * 2, size_t{count} * 2 * sizeof(int16_t));
  if (count < kMaxBlockFrames) {
    std::memset(block.samples + size_t{count} * 2, 0, size_t{kMaxBlockFrames - count} * 2 * sizeof(int16_t));
  }
  outputPosition_ += count;
  pendingOffset_ += count;
  pendingFrames_ -= count;
  return true;
}

}  // namespace qm::media
