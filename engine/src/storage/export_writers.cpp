#include "storage/export_writers.h"

#include "storage/wav_file_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <opus/opusenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#if QM_ENABLE_MP3_LAME
#include <lame/lame.h>
#endif

namespace daw {
namespace {

constexpr std::uint64_t kBlockFrames = 4096;
constexpr std::int32_t kOpusBitrate = 128000;
constexpr std::int32_t kAacBitrate = 192000;

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

std::uint32_t xorshift(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float clampSample(float s) {
    if (std::isnan(s)) return -1.0f;
    return std::clamp(s, -1.0f, 1.0f);
}

// Each step is a separate single-precision operation in this order (this file is built without
// floating-point contraction), so every build produces the same codes.
template <int Bytes>
void ditheredConvert(const float* samples, std::size_t count, std::uint8_t* out, std::uint32_t* state) {
    constexpr float n = Bytes == 2 ? 32767.0f : 8388607.0f;
    constexpr std::int32_t lo = Bytes == 2 ? -32768 : -8388608;
    constexpr std::int32_t hi = Bytes == 2 ? 32767 : 8388607;
    const float k = 1.0f / (n * 4294967296.0f);
    const float h = 0.5f / n;
    std::uint32_t x = *state;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t a = x = xorshift(x);
        const std::uint32_t b = x = xorshift(x);
        const float s = clampSample(samples[i]);
        float v = static_cast<float>(a) * k;
        v = v + s;
        v = v - h;
        v = v + static_cast<float>(b) * k;
        v = v - h;
        v = v * n;
        const auto code = static_cast<std::int32_t>(std::clamp<long>(std::lround(v), lo, hi));
        for (int byte = 0; byte < Bytes; ++byte) *out++ = static_cast<std::uint8_t>(code >> (8 * byte));
    }
    *state = x;
}

// The AAC encoder's input: 16-bit codes without dither.
std::int16_t toPcm16Plain(float s) { return static_cast<std::int16_t>(std::lround(clampSample(s) * 32767.0f)); }

struct FormatPlan {
    std::uint8_t ExportFormats::*flag;
    const char* monoSuffix;
    const char* stereoSuffix;
    bool (*write)(const std::filesystem::path&, const float*, std::uint64_t, std::int32_t, std::int32_t,
                  std::string&, const std::atomic<bool>*);
};

bool wavFile(const std::filesystem::path& p, const float* s, std::uint64_t f, std::int32_t c, std::int32_t r,
             std::string& e, const std::atomic<bool>* x) {
    return writeExportWav(p, s, f, c, r, e, x);
}
bool opusFile(const std::filesystem::path& p, const float* s, std::uint64_t f, std::int32_t c, std::int32_t r,
              std::string& e, const std::atomic<bool>* x) {
    return writeExportOpus(p, s, f, c, r, kOpusBitrate, e, x);
}
bool aacFile(const std::filesystem::path& p, const float* s, std::uint64_t f, std::int32_t c, std::int32_t r,
             std::string& e, const std::atomic<bool>* x) {
    return writeExportAac(p, s, f, c, r, kAacBitrate, e, x);
}
bool mp3File(const std::filesystem::path& p, const float* s, std::uint64_t f, std::int32_t c, std::int32_t r,
             std::string& e, const std::atomic<bool>* x) {
    return writeExportMp3(p, s, f, c, r, kAacBitrate, e, x);
}

constexpr FormatPlan kPlans[] = {
    {&ExportFormats::wav, "_mono.wav", "_stereo.wav", wavFile},
    {&ExportFormats::opus, "_mono.opus", "_stereo.opus", opusFile},
    {&ExportFormats::aac, "_mono.m4a", "_stereo.m4a", aacFile},
    {&ExportFormats::mp3, "_mono.mp3", "_stereo.mp3", mp3File},
};

}  // namespace

void floatToPcm16(const float* samples, std::size_t count, std::uint8_t* out, std::uint32_t* ditherState) {
    ditheredConvert<2>(samples, count, out, ditherState);
}

void floatToPcm24(const float* samples, std::size_t count, std::uint8_t* out, std::uint32_t* ditherState) {
    ditheredConvert<3>(samples, count, out, ditherState);
}

std::vector<float> downmixToMono(const float* stereo, std::uint64_t frames) {
    std::vector<float> mono(frames);
    for (std::uint64_t i = 0; i < frames; ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    return mono;
}

void recordExportResult(ExportFileResults& results, const std::filesystem::path& path, bool ok,
                        const std::string& error) {
    if (ok)
        results.written.push_back(path.string());
    else
        results.errors.push_back(path.filename().string() + ": " + error);
}

std::string exportBaseName(const std::string& base) {
    if (base == "." || base == "..") throw std::invalid_argument("export base name \"" + base + "\" is not allowed");
    if (base.empty()) return "export";
    std::string out = base;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

ExportFileResults writeExportFiles(const std::filesystem::path& folder, const std::string& base, const float* stereo,
                                   std::uint64_t frames, std::int32_t rate, ExportFormats formats,
                                   const ExportProgress& progress, const std::atomic<bool>* cancel) {
    const std::string name = exportBaseName(base);
    std::filesystem::create_directories(folder);  // throws with the system's reason
    ExportFileResults results;
    const std::vector<float> mono = downmixToMono(stereo, frames);
    std::int32_t total = 0;
    for (const auto& plan : kPlans) total += formats.*plan.flag ? 2 : 0;
    std::int32_t done = 0;
    const auto writeOne = [&](const FormatPlan& plan, bool stereoFile) {
        const auto path = folder / (name + (stereoFile ? plan.stereoSuffix : plan.monoSuffix));
        std::string error;
        const bool ok = plan.write(path, stereoFile ? stereo : mono.data(), frames, stereoFile ? 2 : 1, rate, error,
                                   cancel);
        recordExportResult(results, path, ok, error);
        ++done;
        if (progress) progress(done, total);
    };
    for (const auto& plan : kPlans) {
        if (!(formats.*plan.flag)) continue;
        if (cancelled(cancel)) break;
        writeOne(plan, false);
        if (cancelled(cancel)) break;
        writeOne(plan, true);
    }
    return results;
}

bool writeExportWav(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                    std::int32_t channels, std::int32_t rate, std::string& error, const std::atomic<bool>* cancel) {
    auto writer = WavFileWriter::open(path, WavDataFormat{kWavFormatPcm, static_cast<std::uint16_t>(channels),
                                                          static_cast<std::uint32_t>(rate), 24});
    if (!writer) {
        error = "drwav_init_file_write failed for " + path.string();
        return false;
    }
    std::uint32_t dither = kDitherSeed;
    std::vector<std::uint8_t> buffer(kBlockFrames * static_cast<std::size_t>(channels) * 3);
    bool ok = true;
    for (std::uint64_t at = 0; at < frames; at += kBlockFrames) {
        if (cancelled(cancel)) {
            error = "Export cancelled";
            ok = false;
            break;
        }
        const std::uint64_t n = std::min(kBlockFrames, frames - at);
        floatToPcm24(samples + at * channels, n * channels, buffer.data(), &dither);
        if (writer->writeFrames(n, buffer.data()) != n) {
            error = "Could not write WAV audio";
            ok = false;
            break;
        }
    }
    // The header is current after every write; a failing close can still lose the last data.
    if (!writer->close() && ok) {
        error = "Could not write WAV audio";
        ok = false;
    }
    return ok;
}

bool writeExportOpus(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                     std::int32_t channels, std::int32_t rate, std::int32_t bitrate, std::string& error,
                     const std::atomic<bool>* cancel) {
    OggOpusComments* comments = ope_comments_create();
    if (comments == nullptr) {
        error = "ope_comments_create failed";
        return false;
    }
    int rc = OPE_OK;
    OggOpusEnc* encoder = ope_encoder_create_file(path.c_str(), comments, rate, channels, 0, &rc);
    if (encoder == nullptr || rc != OPE_OK) {
        if (encoder != nullptr) ope_encoder_destroy(encoder);
        ope_comments_destroy(comments);
        error = "ope_encoder_create_file failed for " + path.string();
        return false;
    }
    ope_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    bool ok = true;
    for (std::uint64_t at = 0; at < frames && ok; at += kBlockFrames) {
        if (cancelled(cancel)) {
            error = "Export cancelled";
            ok = false;
            break;
        }
        const std::uint64_t n = std::min(kBlockFrames, frames - at);
        if (ope_encoder_write_float(encoder, samples + at * channels, static_cast<int>(n)) != OPE_OK) {
            error = "ope_encoder_write_float failed";
            ok = false;
        }
    }
    // Without audio the encoder has no stream to finish (draining it then aborts inside the
    // library): the file stays empty.
    if (ok && frames > 0 && ope_encoder_drain(encoder) != OPE_OK) {
        error = "ope_encoder_drain failed";
        ok = false;
    }
    ope_encoder_destroy(encoder);
    ope_comments_destroy(comments);
    return ok;
}

bool checkAacExportFormat(std::int32_t rate, std::int32_t bitrate, std::int32_t& outRate, std::int32_t& outBitrate,
                          std::string& error) {
    if (rate != 44100 && rate != 48000) {
        error = "AAC export requires 44100 or 48000 Hz input (got " + std::to_string(rate) +
                " Hz) -- resample before exporting, this pipeline does not convert sample rate";
        return false;
    }
    constexpr std::int32_t kRates[] = {96000, 128000, 160000, 192000};
    std::int32_t best = kRates[0];
    for (const std::int32_t r : kRates)
        if (std::abs(static_cast<long>(r) - bitrate) < std::abs(static_cast<long>(best) - bitrate)) best = r;
    outRate = rate;
    outBitrate = best;
    return true;
}

namespace {

// One .m4a file: the native AAC encoder into the MPEG-4 muxer.
class AacFile {
public:
    ~AacFile() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        if (format_ != nullptr) {
            if (format_->pb != nullptr) avio_closep(&format_->pb);
            avformat_free_context(format_);
        }
    }

    bool open(const std::filesystem::path& path, int channels, int rate, int bitrate, std::string& error) {
        // The encoder reports its statistics at the info level; the engine keeps only real errors.
        static std::once_flag quiet;
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
        if (avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str()) < 0 ||
            avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
            error = "MFCreateSinkWriterFromURL failed for " + path.string();
            return false;
        }
        const AVCodec* aac = avcodec_find_encoder_by_name("aac");
        codec_ = aac != nullptr ? avcodec_alloc_context3(aac) : nullptr;
        AVStream* stream = avformat_new_stream(format_, nullptr);
        if (codec_ == nullptr || stream == nullptr) {
            error = "IMFSinkWriter::AddStream failed (unsupported bitrate/rate combination?)";
            return false;
        }
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = rate;
        codec_->bit_rate = bitrate;
        codec_->time_base = AVRational{1, rate};
        av_channel_layout_default(&codec_->ch_layout, channels);
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(codec_, aac, nullptr) < 0 ||
            avcodec_parameters_from_context(stream->codecpar, codec_) < 0) {
            error = "IMFSinkWriter::AddStream failed (unsupported bitrate/rate combination?)";
            return false;
        }
        stream->time_base = codec_->time_base;
        stream_ = stream;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (frame_ == nullptr || packet_ == nullptr) {
            error = "IMFSinkWriter::SetInputMediaType failed";
            return false;
        }
        if (avformat_write_header(format_, nullptr) < 0) {
            error = "IMFSinkWriter::BeginWriting failed";
            return false;
        }
        channels_ = channels;
        return true;
    }

    // Encodes one block of 16-bit codes, one encoder frame at a time.
    bool write(const std::int16_t* pcm, std::uint64_t frames) {
        const std::uint64_t step = static_cast<std::uint64_t>(codec_->frame_size);
        for (std::uint64_t at = 0; at < frames; at += step) {
            const int n = static_cast<int>(std::min(step, frames - at));
            frame_->nb_samples = n;
            frame_->format = codec_->sample_fmt;
            frame_->sample_rate = codec_->sample_rate;
            if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0)
                return false;
            for (int c = 0; c < channels_; ++c) {
                auto* plane = reinterpret_cast<float*>(frame_->data[c]);
                for (int i = 0; i < n; ++i) plane[i] = static_cast<float>(pcm[(at + i) * channels_ + c]) / 32768.0f;
            }
            frame_->pts = pts_;
            pts_ += n;
            const bool sent = avcodec_send_frame(codec_, frame_) >= 0;
            av_frame_unref(frame_);
            if (!sent || !drainPackets()) return false;
        }
        return true;
    }

    bool finish() {
        if (avcodec_send_frame(codec_, nullptr) < 0 || !drainPackets()) return false;
        return av_write_trailer(format_) >= 0 && avio_closep(&format_->pb) >= 0;
    }

private:
    bool drainPackets() {
        for (;;) {
            const int rc = avcodec_receive_packet(codec_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if (av_interleaved_write_frame(format_, packet_) < 0) return false;
        }
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int channels_ = 0;
    std::int64_t pts_ = 0;
};

}  // namespace

bool writeExportAac(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                    std::int32_t channels, std::int32_t rate, std::int32_t bitrate, std::string& error,
                    const std::atomic<bool>* cancel) {
    std::int32_t outRate = 0;
    std::int32_t outBitrate = 0;
    if (!checkAacExportFormat(rate, bitrate, outRate, outBitrate, error)) return false;
    AacFile file;
    if (!file.open(path, channels, outRate, outBitrate, error)) return false;
    std::vector<std::int16_t> pcm;
    for (std::uint64_t at = 0; at < frames; at += kBlockFrames) {
        if (cancelled(cancel)) {
            error = "Export cancelled";
            return false;
        }
        const std::uint64_t n = std::min(kBlockFrames, frames - at);
        pcm.resize(n * channels);
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = toPcm16Plain(samples[at * channels + i]);
        if (!file.write(pcm.data(), n)) {
            error = "IMFSinkWriter::WriteSample failed";
            return false;
        }
    }
    if (!file.finish()) {
        error = "IMFSinkWriter::Finalize failed";
        return false;
    }
    return true;
}

std::string mp3ExportUnavailableMessage() {
    return "MP3 export is not built into this engine (build with QM_ENABLE_MP3_LAME)";
}

bool mp3ExportAvailable() { return QM_ENABLE_MP3_LAME != 0; }

#if QM_ENABLE_MP3_LAME

bool writeExportMp3(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                    std::int32_t channels, std::int32_t rate, std::int32_t bitrate, std::string& error,
                    const std::atomic<bool>* cancel) {
    std::unique_ptr<lame_global_flags, int (*)(lame_global_flags*)> lame(lame_init(), lame_close);
    if (!lame || lame_set_in_samplerate(lame.get(), rate) < 0 || lame_set_num_channels(lame.get(), channels) < 0 ||
        lame_set_mode(lame.get(), channels == 1 ? MONO : JOINT_STEREO) < 0 ||
        lame_set_brate(lame.get(), bitrate / 1000) < 0 || lame_init_params(lame.get()) < 0) {
        error = "The MP3 encoder does not accept " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
                " channels at " + std::to_string(bitrate) + " bit/s";
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!out) {
        error = "Could not create " + path.string();
        return false;
    }
    // Worst case of one block as documented by the encoder: 1.25 × samples + 7200 bytes.
    std::vector<unsigned char> mp3(kBlockFrames * 5 / 4 + 7200);
    const auto put = [&](int bytes) {
        return bytes >= 0 && std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), out.get()) ==
                                 static_cast<std::size_t>(bytes);
    };
    for (std::uint64_t at = 0; at < frames; at += kBlockFrames) {
        if (cancelled(cancel)) {
            error = "Export cancelled";
            return false;
        }
        const int n = static_cast<int>(std::min(kBlockFrames, frames - at));
        const float* block = samples + at * channels;
        const int bytes = channels == 1
                              ? lame_encode_buffer_ieee_float(lame.get(), block, nullptr, n, mp3.data(),
                                                              static_cast<int>(mp3.size()))
                              : lame_encode_buffer_interleaved_ieee_float(lame.get(), block, n, mp3.data(),
                                                                          static_cast<int>(mp3.size()));
        if (!put(bytes)) {
            error = "Could not write MP3 audio";
            return false;
        }
    }
    if (!put(lame_encode_flush(lame.get(), mp3.data(), static_cast<int>(mp3.size())))) {
        error = "Could not write MP3 audio";
        return false;
    }
    // The first frame holds the stream's length and encoder delay, known only now.
    const std::size_t tag = lame_get_lametag_frame(lame.get(), mp3.data(), mp3.size());
    if (tag > 0 && tag <= mp3.size() &&
        (std::fseek(out.get(), 0, SEEK_SET) != 0 || std::fwrite(mp3.data(), 1, tag, out.get()) != tag)) {
        error = "Could not write MP3 audio";
        return false;
    }
    if (std::fclose(out.release()) != 0) {
        error = "Could not write MP3 audio";
        return false;
    }
    return true;
}

#else

bool writeExportMp3(const std::filesystem::path&, const float*, std::uint64_t, std::int32_t, std::int32_t,
                    std::int32_t, std::string& error, const std::atomic<bool>*) {
    error = mp3ExportUnavailableMessage();
    return false;
}

#endif

}  // namespace daw
