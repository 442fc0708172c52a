#include "storage/sample_library.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace daw {
namespace {

std::string lowerExtension(const fs::path& path) {
    // fs::path::extension already ignores a dot that begins the name.
    std::string ext = path.filename().extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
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
    for (auto& entry : entries_) {
        const fs::path relative = fs::path(entry->path).lexically_relative(oldRoot);
        if (!relative.empty() && *relative.begin() != "..") entry->path = (newRoot / relative).string();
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

std::uint32_t importAudioFile(SampleLibrary& library, const fs::path& path, std::uint32_t targetRate,
                              std::string& error) {
    std::lock_guard<std::mutex> lock(library.mutex_);
    const std::string key = path.string();
    if (auto it = library.idsByPath_.find(key); it != library.idsByPath_.end()) return it->second;

    const std::string ext = lowerExtension(path);
    if (ext != ".wav" && ext != ".mp3") {
        error = "unsupported audio format: " + ext;
        return 0;
    }
    SndFile source(path);
    const int type = source.info.format & SF_FORMAT_TYPEMASK;
    if (source.file == nullptr || (ext == ".wav" && !isWaveContainer(source.info.format)) ||
        (ext == ".mp3" && type != SF_FORMAT_MPEG) || source.info.channels < 1) {
        error = "failed to open " + key;
        return 0;
    }
    const int channels = source.info.channels;
    const auto frames = static_cast<std::size_t>(std::max<sf_count_t>(source.info.frames, 0));
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    const sf_count_t got = sf_readf_float(source.file, samples.data(), static_cast<sf_count_t>(frames));
    if (got < static_cast<sf_count_t>(frames)) {
        error = "short read on " + key;
        return 0;
    }
    samples = resampleLinear(downmixToStereo(samples, channels), std::min(channels, 2),
                             static_cast<std::uint32_t>(source.info.samplerate), targetRate);

    auto entry = std::make_unique<SampleEntry>();
    entry->path = key;
    entry->channels = std::min(channels, 2);
    entry->sampleRate = targetRate;
    entry->samples = std::move(samples);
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
    const auto frames = static_cast<std::size_t>(std::max<sf_count_t>(source.info.frames, 0));
    entry->samples.resize(frames * static_cast<std::size_t>(source.info.channels));
    if (sf_readf_float(source.file, entry->samples.data(), static_cast<sf_count_t>(frames)) <
        static_cast<sf_count_t>(frames)) {
        error = "Short WAV read";
        return 0;
    }
    return library.addLocked(std::move(entry), true);
}

}  // namespace daw
