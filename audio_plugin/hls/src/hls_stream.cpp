#include "hls_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

namespace qm_hls {

namespace {

constexpr int kIoBufferSize = 32768;

// Bytes served from memory to the demuxer.
struct MemoryStream {
  std::string data;
  size_t position = 0;
};

int memoryRead(void* opaque, uint8_t* buffer, int size) {
  auto* stream = static_cast<MemoryStream*>(opaque);
  const size_t left = stream->data.size() - stream->position;
  if (left == 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buffer, stream->data.data() + stream->position, n);
  stream->position += n;
  return static_cast<int>(n);
}

int64_t memorySeek(void* opaque, int64_t offset, int whence) {
  auto* stream = static_cast<MemoryStream*>(opaque);
  const auto size = static_cast<int64_t>(stream->data.size());
  if (whence == AVSEEK_SIZE) return size;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(stream->position); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  const int64_t target = base + offset;
  if (target < 0 || target > size) return AVERROR(EINVAL);
  stream->position = static_cast<size_t>(target);
  return target;
}

AVIOContext* memoryContext(std::string bytes) {
  auto* stream = new MemoryStream{std::move(bytes), 0};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  AVIOContext* pb = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, stream, memoryRead, nullptr, memorySeek)
                           : nullptr;
  if (!pb) {
    av_free(buffer);
    delete stream;
  }
  return pb;
}

void freeMemoryContext(AVIOContext* pb) {
  if (!pb) return;
  auto* stream = static_cast<MemoryStream*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  delete stream;
}

bool hexToIv(const char* hex, Iv& out) {
  if (!hex || std::strlen(hex) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (std::sscanf(hex + 2 * i, "%2x", &value) != 1) return false;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

// The demuxer's only way to the network.
struct HlsIo {
  static HlsStreamGraph* graphOf(AVFormatContext* s) { return static_cast<HlsStreamGraph*>(s->opaque); }

  static HlsResourceType classify(HlsStreamGraph& g, const std::string& url) {
    const auto uri = parseUri(url);
    if (!uri) return HlsResourceType::MediaSegment;
    const std::string absolute = uri->absolute();
    std::lock_guard lock(g.state_.downloadStateLock);
    if (g.state_.keys.count(absolute) || isKeyPath(*uri)) return HlsResourceType::Key;
    if (g.state_.sections.count(absolute)) return HlsResourceType::InitializationSegment;
    const std::string& p = uri->path;
    if (p.size() >= 5 && (p.compare(p.size() - 5, 5, ".m3u8") == 0 || p.compare(p.size() - 4, 4, ".m3u") == 0)) {
      return HlsResourceType::Manifest;
    }
    return HlsResourceType::MediaSegment;
  }

  static int open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    HlsStreamGraph* g = graphOf(s);
    if (!g || !url || (flags & AVIO_FLAG_WRITE)) return AVERROR(EACCES);
    std::string target = url;
    bool encrypted = false;
    if (target.rfind("crypto+", 0) == 0 || target.rfind("crypto:", 0) == 0) {
      target = target.substr(7);
      encrypted = true;
    }
    const HlsResourceType type = encrypted ? HlsResourceType::MediaSegment : classify(*g, target);
    HlsDownloadAnswer answer = onDownloadRequested(g->flags_, g->state_, type, target);
    if (answer.action == HlsDownloadAnswer::Action::Reject) return AVERROR(EACCES);
    if (answer.action == HlsDownloadAnswer::Action::PassThrough) {
      // Media segments and plain sections: fetched here under the same fetcher rules.
      HlsInFlightScope scope(g->flags_.inFlightCallbacks);
      if (!g->flags_.acceptingCallbacks.load()) return AVERROR(EACCES);
      try {
        answer.bytes = httpGet(*parseUri(target), {}, kSegmentLimit, g->state_.fetchOptions);
      } catch (...) {
        return AVERROR(EACCES);
      }
    }
    if (encrypted) {
      const AVDictionaryEntry* keyHex = options ? av_dict_get(*options, "key", nullptr, 0) : nullptr;
      const AVDictionaryEntry* ivHex = options ? av_dict_get(*options, "iv", nullptr, 0) : nullptr;
      Iv key{};
      Iv iv{};
      std::string plain;
      const bool ok = keyHex && ivHex && hexToIv(keyHex->value, key) && hexToIv(ivHex->value, iv) &&
                      decryptAes128Cbc(answer.bytes,
                                       std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), iv,
                                       plain);
      OPENSSL_cleanse(key.data(), key.size());
      if (!ok) return AVERROR(EACCES);
      answer.bytes = std::move(plain);
    }
    *pb = memoryContext(std::move(answer.bytes));
    return *pb ? 0 : AVERROR(ENOMEM);
  }

  static int close(AVFormatContext*, AVIOContext* pb) {
    freeMemoryContext(pb);
    return 0;
  }

  static int interrupt(void* opaque) {
    auto* g = static_cast<HlsStreamGraph*>(opaque);
    if (g->quitFlag_.load()) return 1;
    return g->opening_.load() && std::chrono::steady_clock::now() >= g->openDeadline_ ? 1 : 0;
  }
};

HlsStreamGraph::HlsStreamGraph(HlsCallbackFlags flags, HlsPlaybackState& state, HlsQuantumTarget target, bool paced)
    : flags_(flags), state_(state), target_(target), paced_(paced) {}

HlsStreamGraph::~HlsStreamGraph() { close(); }

void HlsStreamGraph::createSource(const std::string& rootText) {
  rootText_ = rootText;
  format_ = avformat_alloc_context();
  if (!format_) throw HlsError(kHrFail);
  format_->opaque = this;
  format_->io_open = &HlsIo::open;
  format_->io_close2 = &HlsIo::close;
  format_->interrupt_callback.callback = &HlsIo::interrupt;
  format_->interrupt_callback.opaque = this;
  format_->pb = memoryContext(rootText_);
  if (!format_->pb) throw HlsError(kHrFail);
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
}

void HlsStreamGraph::openInput(std::chrono::milliseconds deadline, std::string& failureText) {
  const std::string stepName = "create media-source audio input";
  openDeadline_ = std::chrono::steady_clock::now() + deadline;
  opening_ = true;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "http_persistent", "0", 0);
  av_dict_set(&options, "http_multiple", "0", 0);
  av_dict_set(&options, "protocol_whitelist", "http,https,crypto,tcp,tls", 0);
  const AVInputFormat* hls = av_find_input_format("hls");
  AVIOContext* rootPb = format_->pb;
  int rc = avformat_open_input(&format_, state_.root.absolute().c_str(), hls, &options);
  av_dict_free(&options);
  if (rc >= 0) rc = avformat_find_stream_info(format_, nullptr);
  const bool timedOut = std::chrono::steady_clock::now() >= openDeadline_;
  opening_ = false;
  if (rc < 0) {
    if (!format_) freeMemoryContext(rootPb);  // a failed open frees the context but not custom I/O
    if (timedOut) {
      failureText = stepName + ": timed out";
      throw HlsError(kHrAbort);
    }
    failureText = stepName + ": status=" + std::to_string(rc) + ", extended_error=" + hresultText(kHrFail);
    throw HlsError(kHrFail);
  }
  const AVCodec* decoder = nullptr;
  streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (streamIndex_ < 0 || !decoder) {
    failureText = stepName + ": status=" + std::to_string(streamIndex_) + ", extended_error=" + hresultText(kHrFail);
    throw HlsError(kHrFail);
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
  }
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_ || avcodec_parameters_to_context(codec_, format_->streams[streamIndex_]->codecpar) < 0 ||
      avcodec_open2(codec_, decoder, nullptr) < 0) {
    throw HlsError(kHrFail);
  }
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  AVChannelLayout inLayout;
  if (codec_->ch_layout.nb_channels > 0 && codec_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_copy(&inLayout, &codec_->ch_layout);
  } else {
    av_channel_layout_default(&inLayout, std::max(1, codec_->ch_layout.nb_channels));
  }
  rc = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, kPcmSampleRate, &inLayout, codec_->sample_fmt,
                           codec_->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  if (rc < 0 || swr_init(swr_) < 0) throw HlsError(kHrFail);
  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, 2, static_cast<int>(kMaxBlockFrames) * 4);
  if (!fifo_) throw HlsError(kHrFail);
}

bool HlsStreamGraph::start() {
  std::lock_guard lock(mutex_);
  if (!format_ || !codec_) return false;
  playing_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { graphThread(); });
  cv_.notify_all();
  return true;
}

bool HlsStreamGraph::stop() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  cv_.notify_all();
  return true;
}

bool HlsStreamGraph::seek(double secondsFromWindowStart) {
  std::lock_guard lock(mutex_);
  if (!format_ || !codec_) return false;
  seekMicros_ = static_cast<int64_t>(secondsFromWindowStart * 1e6);
  if (!thread_.joinable()) return performSeek(seekMicros_);
  cv_.notify_all();
  return true;
}

bool HlsStreamGraph::performSeek(int64_t targetMicros) {
  const int64_t start = format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
  const int rc = avformat_seek_file(format_, -1, INT64_MIN, start + targetMicros, INT64_MAX, 0);
  if (rc < 0) return false;
  avcodec_flush_buffers(codec_);
  av_audio_fifo_reset(fifo_);
  endOfStream_ = false;
  return true;
}

// Reads and decodes until the FIFO holds a quantum or the stream ends; false on a decode error.
bool HlsStreamGraph::decodeSome() {
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = packet && frame;
  while (ok && !quitFlag_.load() && av_audio_fifo_size(fifo_) < static_cast<int>(kQuantumFrames)) {
    const int rc = av_read_frame(format_, packet);
    if (rc < 0) {
      endOfStream_ = true;
      break;
    }
    if (packet->stream_index != streamIndex_) {
      av_packet_unref(packet);
      continue;
    }
    int sent = avcodec_send_packet(codec_, packet);
    av_packet_unref(packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) continue;  // a damaged packet is skipped
    while (avcodec_receive_frame(codec_, frame) == 0) {
      const int capacity = swr_get_out_samples(swr_, frame->nb_samples);
      std::vector<float> out(static_cast<size_t>(std::max(capacity, 0)) * 2 + 64);
      uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
      const int converted = swr_convert(swr_, outPlanes, static_cast<int>(out.size() / 2),
                                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame);
      if (converted < 0) {
        ok = false;
        break;
      }
      void* planes[1] = {out.data()};
      if (av_audio_fifo_write(fifo_, planes, converted) < converted) {
        ok = false;
        break;
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return ok;
}

void HlsStreamGraph::graphThread() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kQuantum = std::chrono::microseconds(1000000LL * kQuantumFrames / kPcmSampleRate);
  std::vector<float> quantum(kQuantumFrames * 2);
  Clock::time_point next = Clock::now();
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (seekMicros_ >= 0) {
      const int64_t target = seekMicros_;
      seekMicros_ = -1;
      lock.unlock();
      const bool sought = performSeek(target);
      lock.lock();
      if (!sought) {
        target_.failed.store(true);
        target_.acceptingCallbacks.store(false);
      }
      next = Clock::now();
      continue;
    }
    if (!playing_ || !target_.acceptingCallbacks.load() || (endOfStream_ && av_audio_fifo_size(fifo_) == 0)) {
      cv_.wait_for(lock, std::chrono::milliseconds(100));
      next = Clock::now();
      continue;
    }
    lock.unlock();
    bool ok = true;
    if (av_audio_fifo_size(fifo_) < static_cast<int>(kQuantumFrames) && !endOfStream_) ok = decodeSome();
    if (!ok) {
      target_.failed.store(true);
      target_.acceptingCallbacks.store(false);
    } else {
      const int frames = std::min(av_audio_fifo_size(fifo_), static_cast<int>(kQuantumFrames));
      if (frames > 0) {
        void* planes[1] = {quantum.data()};
        av_audio_fifo_read(fifo_, planes, frames);
        if (paced_) {
          std::this_thread::sleep_until(next);
          next += kQuantum;
          if (next < Clock::now() - std::chrono::milliseconds(200)) next = Clock::now();
        }
        HlsInFlightScope scope(flags_.inFlightCallbacks);
        if (target_.acceptingCallbacks.load()) {
          deliverQuantum(target_, reinterpret_cast<const uint8_t*>(quantum.data()),
                         static_cast<size_t>(frames) * 8, pcm_);
        }
      }
    }
    lock.lock();
  }
}

void HlsStreamGraph::close() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    quitFlag_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (fifo_) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  swr_free(&swr_);
  avcodec_free_context(&codec_);
  if (format_) {
    AVIOContext* rootPb = format_->pb;
    const bool opened = format_->iformat != nullptr;
    if (opened) {
      avformat_close_input(&format_);
    } else {
      avformat_free_context(format_);
      format_ = nullptr;
    }
    freeMemoryContext(rootPb);
  }
}

}  // namespace qm_hls
