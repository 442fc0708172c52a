#pragma once
// The engine's store of audio sources by 32-bit id (0 means none). Writers serialise on one
// mutex; the audio thread looks entries up through an immutable published snapshot without
// locking. Entries live as long as the library.

#include "storage/float_wave_stream.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace daw {

// Sources up to this many bytes of float frames are held in memory; larger ones are streamed.
constexpr std::uint64_t kInMemorySourceBytes = 16777216;

struct SampleEntry {
    std::uint32_t id = 0;
    std::string path;                          // the source path (UTF-8), or the caller's name
    std::filesystem::path cachePath;           // the decode cache streamed from, if any
    std::vector<float> samples;                // interleaved frames held in memory
    std::shared_ptr<FloatWaveStream> stream;   // or the stream they are read through
    std::int32_t channels = 2;
    std::uint32_t sampleRate = 48000;

    std::uint64_t frames() const {
        if (stream) return stream->totalFrames();
        return channels >= 1 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
};

// Real-time safe per-sample read; 0 outside the entry or when a streamed block is not paged in.
float sampleAt(const SampleEntry& entry, std::uint64_t frame, std::int32_t channel) noexcept;

class SampleLibrary {
public:
    SampleLibrary();
    ~SampleLibrary();
    SampleLibrary(const SampleLibrary&) = delete;
    SampleLibrary& operator=(const SampleLibrary&) = delete;

    // Real-time safe: a lock-free look-up in the current snapshot.
    const SampleEntry* find(std::uint32_t id) const noexcept;

    std::uint32_t addBuffer(std::vector<float> samples, std::int32_t channels, std::uint32_t sampleRate,
                            const std::string& name);

    // Re-points entries under oldRoot to the same relative place under newRoot.
    void relocate(const std::filesystem::path& oldRoot, const std::filesystem::path& newRoot);

    std::size_t size() const;

    // Sum of the streams' read-ahead misses over the current snapshot.
    std::uint64_t readAheadMisses() const noexcept;

private:
    friend std::uint32_t importAudioFile(SampleLibrary&, const std::filesystem::path&, std::uint32_t, std::string&);
    friend struct RecordingReadAhead;

    using Snapshot = std::unordered_map<std::uint32_t, const SampleEntry*>;
    std::uint32_t addLocked(std::unique_ptr<SampleEntry> entry, bool byPath);
    void publish(const SampleEntry* entry);

    std::atomic<const Snapshot*> current_{nullptr};
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<SampleEntry>> entries_;
    std::vector<std::unique_ptr<Snapshot>> snapshots_;
    std::unordered_map<std::string, std::uint32_t> idsByPath_;
    std::uint32_t nextId_ = 1;
};

// Imports a WAV or MP3 file (by extension): decoded to float, downmixed to at most two
// channels and converted to `targetRate`. A path imported before returns its id at once.
// 0 with `error` on failure.
std::uint32_t importAudioFile(SampleLibrary& library, const std::filesystem::path& path, std::uint32_t targetRate,
                              std::string& error);

struct RecordingReadAhead {
    // Adds a WAV file at its own rate and channel count (recorded takes).
    static std::uint32_t open(SampleLibrary& library, const std::filesystem::path& path, std::string& error);
};

// Linear interpolation over a source delivered in chunks, as the decode cache writer feeds it.
class StreamingResampler {
public:
    StreamingResampler(int channels, std::uint32_t sourceRate, std::uint32_t targetRate, std::uint64_t sourceFrames);
    void process(const float* chunk, std::uint64_t frames, bool last, std::vector<float>& out);
    std::uint64_t expectedFrames() const { return expected_; }

private:
    int channels_;
    bool passThrough_;
    double ratio_ = 1.0;
    std::uint64_t expected_;
    std::uint64_t produced_ = 0;
    std::uint64_t consumed_ = 0;
    std::vector<float> carried_;
    std::vector<float> combined_;
};

// Decodes through `reader` (fills up to n interleaved frames, returns how many) into a float
// WAV at `cachePath`, downmixed to at most two channels and converted to `targetRate`. The
// file is written beside its name and renamed into place, so a half cache is never seen.
bool writeImportCache(const std::function<std::uint64_t(float*, std::uint64_t)>& reader, int sourceChannels,
                      std::uint32_t sourceRate, std::uint64_t sourceFrames, std::uint32_t targetRate,
                      const std::filesystem::path& cachePath);

// Opens a decode cache file as a stream; null when its header cannot be read or the stream fails.
std::shared_ptr<FloatWaveStream> openCachedStream(const std::filesystem::path& cachePath);

std::vector<float> downmixToStereo(const std::vector<float>& frames, int channels);
std::vector<float> resampleLinear(const std::vector<float>& frames, int channels, std::uint32_t sourceRate,
                                  std::uint32_t targetRate);

}  // namespace daw
