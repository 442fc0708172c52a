#include "storage/sample_library.h"

#include "base/ascii_text.h"
#include "base/durable_write.h"
#include "storage/take_paths.h"
#include "storage/wav_file_writer.h"
#include "storage/wave_layout.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace daw {
namespace {

std::string lowerExtension(const fs::path& path) {
    // fs::path::extension already ignores a dot that begins the name.
    return qm::asciiLower(path.filename().extension().string());
}

struct SndFile {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    explicit SndFile(const fs::path& path) { file = sf_open(path.c_str(), SFM_READ, &info); }
    ~SndFile() {
        if (file) sf_close(file);
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;
};

bool isWaveContainer(int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
}

}  // namespace

SampleLibrary::SampleLibrary() = default;
SampleLibrary::~SampleLibrary() = default;

const SampleEntry* SampleLibrary::find(std::uint32_t id) const noexcept {
    const Snapshot* snapshot = current_.load(std::memory_order_acquire);
    if (snapshot == nullptr) return nullptr;
    auto it = snapshot->find(id);
    return it == snapshot->end() ? nullptr : it->second;
}

float sampleAt(const SampleEntry& entry, std::uint64_t frame, std::int32_t channel) noexcept {
    if (channel < 0 || channel >= entry.channels || frame >= entry.frames()) return 0.0f;
    if (entry.stream) return entry.stream->sampleAt(frame, static_cast<std::uint32_t>(channel));
    return entry.samples[frame * static_cast<std::uint64_t>(entry.channels) + static_cast<std::uint64_t>(channel)];
}

std::uint64_t SampleLibrary::readAheadMisses() const noexcept {
    const Snapshot* snapshot = current_.load(std::memory_order_acquire);
    if (snapshot == nullptr) return 0;
    std::uint64_t total = 0;
    for (const auto& [id, entry] : *snapshot) {
        if (entry->stream) total += entry->stream->misses();
    }
    return total;
}

std::size_t SampleLibrary::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void SampleLibrary::publish(const SampleEntry* entry) {
    const Snapshot* old = current_.load(std::memory_order_relaxed);
    auto next = old ? std::make_unique<Snapshot>(*old) : std::make_unique<Snapshot>(8);
    (*next)[entry->id] = entry;
    current_.store(next.get(), std::memory_order_release);
    snapshots_.push_back(std::move(next));
}

std::uint32_t SampleLibrary::addLocked(std::unique_ptr<SampleEntry> entry, bool byPath) {
    if (entry->id == 0) entry->id = nextId_++;
    const SampleEntry* raw = entry.get();
    entries_.push_back(std::move(entry));
    if (byPath) idsByPath_[raw->path] = raw->id;
    publish(raw);
    return raw->id;
}

std::uint32_t SampleLibrary::addBuffer(std::vector<float> samples, std::int32_t channels, std::uint32_t sampleRate,
                                       const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = std::make_unique<SampleEntry>();
    entry->path = name;
    entry->samples = std::move(samples);
    entry->channels = channels;
    entry->sampleRate = sampleRate;
    return addLocked(std::move(entry), false);
}

void SampleLibrary::relocate(const fs::path& oldRoot, const fs::path& newRoot) {
    std::lock_guard<std::mutex> lock(mutex_);
    idsByPath_.clear();
    const auto moved = [&](const fs::path& path, fs::path& out) {
        const fs::path relative = path.lexically_relative(oldRoot);
        if (relative.empty() || *relative.begin() == "..") return false;
        out = newRoot / relative;
        return true;
    };
    for (auto& entry : entries_) {
        fs::path next;
        if (moved(entry->path, next)) {
            if (entry->stream && entry->cachePath.empty()) entry->stream->reopen(next);
            entry->path = next.string();
        }
        if (!entry->cachePath.empty() && moved(entry->cachePath, next)) {
            entry->cachePath = next;
            if (entry->stream) entry->stream->reopen(next);
        }
        idsByPath_[entry->path] = entry->id;
    }
}

std::vector<float> downmixToStereo(const std::vector<float>& frames, int channels) {
    if (channels <= 2) return frames;
    constexpr float g = 0.70710677f;
    const std::size_t count = frames.size() / static_cast<std::size_t>(channels);
    std::vector<float> out(count * 2);
    for (std::size_t f = 0; f < count; ++f) {
        const float* in = frames.data() + f * static_cast<std::size_t>(channels);
        float left = in[0];
        float right = in[1];
        if (channels == 3) {
            left += g * in[2];
            right += g * in[2];
        } else if (channels == 4) {
            left += g * in[2];
            right += g * in[3];
        } else {
            left += g * in[2];
            right += g * in[2];
            for (int c = 4; c + 1 < channels; c += 2) {
                left += g * in[c];
                right += g * in[c + 1];
            }
        }
        out[f * 2] = left;
        out[f * 2 + 1] = right;
    }
    return out;
}

std::vector<float> resampleLinear(const std::vector<float>& frames, int channels, std::uint32_t sourceRate,
                                  std::uint32_t targetRate) {
    if (channels < 1) return frames;
    const std::size_t count = frames.size() / static_cast<std::size_t>(channels);
    if (sourceRate == targetRate || sourceRate == 0 || count < 2) return frames;
    const double r = static_cast<double>(targetRate) / sourceRate;
    const auto outFrames = static_cast<std::size_t>(std::llround(count * r));
    std::vector<float> out(outFrames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < outFrames; ++i) {
        const double p = i / r;
        const std::size_t k = std::min(static_cast<std::size_t>(std::floor(p)), count - 1);
        const std::size_t k1 = std::min(k + 1, count - 1);
        const double fraction = p - static_cast<double>(k);
        for (int c = 0; c < channels; ++c) {
            const float a = frames[k * channels + c];
            const float b = frames[k1 * channels + c];
            out[i * channels + c] = static_cast<float>(a + (b - a) * fraction);
        }
    }
    return out;
}

StreamingResampler::StreamingResampler(int channels, std::uint32_t sourceRate, std::uint32_t targetRate,
                                       std::uint64_t sourceFrames)
    : channels_(channels),
      passThrough_(sourceRate == targetRate || sourceRate == 0 || sourceFrames <= 1),
      expected_(sourceFrames) {
    if (!passThrough_) {
        ratio_ = static_cast<double>(targetRate) / sourceRate;
        expected_ = static_cast<std::uint64_t>(std::llround(sourceFrames * ratio_));
    }
}

void StreamingResampler::process(const float* chunk, std::uint64_t frames, bool last, std::vector<float>& out) {
    out.clear();
    const auto ch = static_cast<std::size_t>(channels_);
    if (passThrough_) {
        out.assign(chunk, chunk + frames * ch);
        return;
    }
    combined_.assign(carried_.begin(), carried_.end());
    combined_.insert(combined_.end(), chunk, chunk + frames * ch);
    const std::uint64_t b = combined_.size() / ch;
    if (b == 0) return;
    while (produced_ < expected_) {
        const double p = produced_ / ratio_ - static_cast<double>(consumed_);
        std::uint64_t k = p <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(p));
        std::uint64_t k1 = k + 1;
        if (k1 >= b) {
            if (!last) break;
            k = k1 = b - 1;
        }
        const double fraction = std::max(p - static_cast<double>(k), 0.0);
        for (std::size_t c = 0; c < ch; ++c) {
            const float a = combined_[k * ch + c];
            out.push_back(static_cast<float>(a + (combined_[k1 * ch + c] - a) * fraction));
        }
        ++produced_;
    }
    carried_.assign(combined_.end() - static_cast<std::ptrdiff_t>(ch), combined_.end());
    consumed_ += b - 1;
}

bool writeImportCache(const std::function<std::uint64_t(float*, std::uint64_t)>& reader, int sourceChannels,
                      std::uint32_t sourceRate, std::uint64_t sourceFrames, std::uint32_t targetRate,
                      const fs::path& cachePath) {
    const int outChannels = std::min(sourceChannels, 2);
    if (outChannels < 1) return false;
    const fs::path temp = cachePath.string() + "." + std::to_string(::getpid()) + ".part";
    ::unlink(temp.c_str());
    const int fd = createExclusive(temp, 0644);
    if (fd < 0) return false;
    auto out = WavFileWriter::adopt(
        fd, WavDataFormat{kWavFormatFloat, static_cast<std::uint16_t>(outChannels), targetRate, 32});
    bool ok = out != nullptr;
    StreamingResampler resampler(outChannels, sourceRate, targetRate, sourceFrames);
    constexpr std::uint64_t kChunk = 65536;
    std::vector<float> chunk(kChunk * static_cast<std::size_t>(sourceChannels));
    std::vector<float> converted;
    std::uint64_t remaining = sourceFrames;
    while (ok && remaining > 0) {
        const std::uint64_t want = std::min(remaining, kChunk);
        const std::uint64_t got = reader(chunk.data(), want);
        if (got == 0) {
            ok = false;
            break;
        }
        remaining -= std::min(got, remaining);
        std::vector<float> part(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * sourceChannels));
        if (sourceChannels > 2) part = downmixToStereo(part, sourceChannels);
        resampler.process(part.data(), got, remaining == 0, converted);
        const std::uint64_t frames = converted.size() / static_cast<std::size_t>(outChannels);
        if (frames > 0 && out->writeFrames(frames, converted.data()) != frames) ok = false;
    }
    if (ok && !out->sync()) ok = false;
    if (out != nullptr && !out->close()) ok = false;
    if (ok && ::rename(temp.c_str(), cachePath.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::shared_ptr<FloatWaveStream> openCachedStream(const fs::path& cachePath) {
    WaveLayout layout;
    if (!readWaveLayout(cachePath, layout) || !layout.ieeeFloat || layout.bitsPerSample != 32) return nullptr;
    auto stream = std::make_shared<FloatWaveStream>(cachePath, layout.dataOffset, layout.frames, layout.channels);
    if (stream->failed()) return nullptr;
    return stream;
}

std::uint32_t importAudioFile(SampleLibrary& library, const fs::path& path, std::uint32_t targetRate,
                              std::string& error) {
    std::unique_lock<std::mutex> lock(library.mutex_);
    const std::string key = path.string();
    if (auto it = library.idsByPath_.find(key); it != library.idsByPath_.end()) return it->second;

    const std::string ext = lowerExtension(path);
    if (ext != ".wav" && ext != ".mp3") {
        error = "unsupported audio format: " + ext;
        return 0;
    }
    auto source = std::make_unique<SndFile>(path);
    const int type = source->info.format & SF_FORMAT_TYPEMASK;
    if (source->file == nullptr || (ext == ".wav" && !isWaveContainer(source->info.format)) ||
        (ext == ".mp3" && type != SF_FORMAT_MPEG) || source->info.channels < 1) {
        error = "failed to open " + key;
        return 0;
    }
    const int channels = source->info.channels;
    const auto frames = static_cast<std::uint64_t>(std::max<sf_count_t>(source->info.frames, 0));
    const int outChannels = std::min(channels, 2);

    // Float sources too large for memory are streamed straight from the file, at their own rate.
    if (ext == ".wav" && (source->info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT && channels <= 2 &&
        frames * static_cast<std::uint64_t>(channels) * 4 > kInMemorySourceBytes) {
        source.reset();
        lock.unlock();
        return RecordingReadAhead::open(library, path, error);
    }

    auto entry = std::make_unique<SampleEntry>();
    entry->path = key;
    entry->channels = outChannels;
    entry->sampleRate = targetRate;

    if (frames * static_cast<std::uint64_t>(outChannels) * 4 > kInMemorySourceBytes) {
        // The cache name is the source's whole file name (two sources of one stem must not share a
        // cache), one plain component in the cache folder.
        const fs::path folder = path.parent_path() / ".import-cache";
        std::error_code ec;
        fs::create_directories(folder, ec);
        const fs::path cachePath = folder / (sanitizeFileNameComponent(path.filename().string()) + "-" +
                                             std::to_string(targetRate) + "hz.f32.wav");
        SNDFILE* file = source->file;
        const auto reader = [file](float* out, std::uint64_t n) {
            const sf_count_t got = sf_readf_float(file, out, static_cast<sf_count_t>(n));
            return got > 0 ? static_cast<std::uint64_t>(got) : 0;
        };
        if (writeImportCache(reader, channels, static_cast<std::uint32_t>(source->info.samplerate), frames, targetRate,
                             cachePath)) {
            entry->stream = openCachedStream(cachePath);
        }
        if (entry->stream) {
            entry->cachePath = cachePath;
        } else {
            fs::remove(cachePath, ec);
        }
    }
    if (!entry->stream) {
        sf_seek(source->file, 0, SEEK_SET);
        std::vector<float> samples(frames * static_cast<std::size_t>(channels));
        const sf_count_t got = sf_readf_float(source->file, samples.data(), static_cast<sf_count_t>(frames));
        if (got < static_cast<sf_count_t>(frames)) {
            error = "short read on " + key;
            return 0;
        }
        entry->samples = resampleLinear(downmixToStereo(samples, channels), outChannels,
                                        static_cast<std::uint32_t>(source->info.samplerate), targetRate);
    }
    return library.addLocked(std::move(entry), true);
}

std::uint32_t RecordingReadAhead::open(SampleLibrary& library, const fs::path& path, std::string& error) {
    std::lock_guard<std::mutex> lock(library.mutex_);
    const std::string key = path.string();
    if (auto it = library.idsByPath_.find(key); it != library.idsByPath_.end()) return it->second;
    SndFile source(path);
    if (source.file == nullptr || !isWaveContainer(source.info.format) || source.info.channels < 1) {
        error = "failed to open " + key;
        return 0;
    }
    auto entry = std::make_unique<SampleEntry>();
    entry->id = library.nextId_++;
    entry->path = key;
    entry->channels = source.info.channels;
    entry->sampleRate = static_cast<std::uint32_t>(source.info.samplerate);
    const auto frames = static_cast<std::uint64_t>(std::max<sf_count_t>(source.info.frames, 0));
    WaveLayout layout;
    if ((source.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT && source.info.channels <= 2 &&
        frames * static_cast<std::uint64_t>(source.info.channels) * 4 > kInMemorySourceBytes) {
        if (readWaveLayout(path, layout)) {
            entry->stream = std::make_shared<FloatWaveStream>(path, layout.dataOffset, std::min(layout.frames, frames),
                                                              static_cast<std::uint32_t>(source.info.channels));
        }
        if (!entry->stream || entry->stream->failed()) {
            error = "Could not prepare recording read-ahead";
            return 0;
        }
    } else {
        entry->samples.resize(frames * static_cast<std::size_t>(source.info.channels));
        if (sf_readf_float(source.file, entry->samples.data(), static_cast<sf_count_t>(frames)) <
            static_cast<sf_count_t>(frames)) {
            error = "Short WAV read";
            return 0;
        }
    }
    return library.addLocked(std::move(entry), true);
}

}  // namespace daw
