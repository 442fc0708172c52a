#pragma once

#include <cstdint>
#include <vector>

#include "dvr/dvr_segment_store.h"
#include "engine/pcm_block.h"

struct OpusEncoder;
struct OpusDecoder;

namespace qm::media {

class OpusArchivePort {
public:
  virtual ~OpusArchivePort() = default;
  virtual bool open() = 0;
  virtual bool write(const PcmBlock& block, bool discontinuity) = 0;
  virtual bool close() = 0;
};

// Cuts the stream into 20 ms Opus packets (96 kb/s, complexity 5) and appends them to the
// store. Every segment starts from a reset encoder and ends with one silence packet that
// carries the tail of the encoder's delay line, so each segment decodes on its own.
class OpusArchiveWriter final : public OpusArchivePort {
public:
  static constexpr uint32_t kPacketFrames = 960;

  OpusArchiveWriter(DvrSegmentStore& store, uint64_t segmentLength);
  ~OpusArchiveWriter() override;

  bool open() override;
  bool write(const PcmBlock& block, bool discontinuity) override;
  bool close() override;

private:
  bool encodePacket(const int16_t* frames, uint64_t position, uint32_t advance);
  bool endSegment(bool finalise, bool pad);
  void freeEncoder();

  DvrSegmentStore& store_;
  OpusEncoder* encoder_ = nullptr;
  int16_t frame_[kPacketFrames * 2] = {};
  uint32_t fill_ = 0;
  uint64_t framePosition_ = 0;
  uint64_t expectedPosition_ = 0;
  uint64_t audioEnd_ = 0;
  uint32_t framesInSegment_ = 0;
  const uint32_t framesPerSegment_;
  bool haveInput_ = false;
  bool haveAudioEnd_ = false;
  bool open_ = false;
};

class DvrReaderPort {
public:
  virtual ~DvrReaderPort() = default;
  virtual bool open(const SeekPoint& point) = 0;
  virtual bool read(PcmBlock& block) = 0;
};

// Reads one segment back from a seek point. A packet may decode to up to 5760 samples;
// blocks carry at most 2048 frames, so the rest of a packet waits for the next read.
class OpusDvrReader final : public DvrReaderPort {
public:
  explicit OpusDvrReader(DvrSegmentStore& store) : store_(store) {}
  ~OpusDvrReader() override;

  bool open(const SeekPoint& point) override;
  bool read(PcmBlock& block) override;

private:
  static constexpr uint32_t kMaxPacketSamples = 5760;
  void freeDecoder();

  DvrSegmentStore& store_;
  std::vector<uint8_t> bytes_;
  OpusDecoder* decoder_ = nullptr;
  size_t offset_ = 0;
  uint64_t expectedPosition_ = 0;
  uint64_t outputPosition_ = 0;
  uint64_t target_ = 0;
  uint64_t end_ = 0;
  uint32_t preSkipLeft_ = 0;
  bool open_ = false;
  bool exhausted_ = false;
  int16_t decoded_[kMaxPacketSamples * 2] = {};
  uint32_t pendingOffset_ = 0;  // first undelivered frame of the decoded packet
  uint32_t pendingFrames_ = 0;  // frames of the decoded packet still to deliver
};

}  // namespace qm::media
