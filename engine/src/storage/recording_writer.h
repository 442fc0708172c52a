#pragma once
// Crash-safe recording of one take: the audio thread appends frames into a lock-free disk
// ring, a writer thread per take streams them to an RF64 file of 32-bit float frames and
// puts a durable header checkpoint on disk about every 2 s, and the take timeline (regions
// joined by equal-power crossfades) plays back the last 10 s from memory.

#include "storage/take_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace daw {

constexpr std::uint32_t kMaxTakeSampleRate = 384000;
constexpr std::uint32_t kMaxTakeChannels = 8;
constexpr std::size_t kRf64HeaderBytes = 80;
constexpr std::size_t kTakeRegionCapacity = 4096;
// The writer thread hands the file whole staging chunks of this much audio, and writes a part
// of one only before a checkpoint, after a pause and when the take stops.
constexpr std::chrono::milliseconds kStagingChunkPeriod{100};

// The 80-byte header of an RF64 take holding `frames` frames.
void buildRf64Header(unsigned char* header, std::uint32_t sampleRate, std::uint32_t channels, std::uint64_t frames);

class RecordingWriter;

// The take file, its disk ring and its writer thread.
class Rf64Writer {
public:
    Rf64Writer() = default;
    ~Rf64Writer();
    Rf64Writer(const Rf64Writer&) = delete;
    Rf64Writer& operator=(const Rf64Writer&) = delete;

    // Creates the file exclusively and starts the writer thread. Throws std::system_error
    // when the thread cannot be created.
    bool open(const std::filesystem::path& path, std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t seconds);

    // Audio thread: copies interleaved samples into the disk ring. Never blocks, allocates or
    // calls the system: the writer thread finds the new frames on its next timed wake.
    bool push(const float* samples, std::uint64_t frames) noexcept;
    // Audio thread: asks the writer thread to hand the file every frame it holds, a part chunk
    // included, when it next wakes (capture paused).
    void requestFlush() noexcept { flushRequested_.store(true, std::memory_order_release); }

    // Control thread: stop, drain, final header sync, join and close.
    void close();

    std::uint64_t durableFrames() const { return durableFrames_.load(std::memory_order_acquire); }
    bool writeError() const { return writeError_.load(std::memory_order_acquire); }
    bool overflow() const { return overflow_.load(std::memory_order_acquire); }
    bool stopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    std::uint32_t sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return channels_; }
    std::uint64_t ringCapacityFrames() const { return channels_ ? diskRing_.size() / channels_ : 0; }
    // Frames in one staging chunk: kStagingChunkPeriod of audio, at least one frame.
    std::uint64_t stagingChunkFrames() const {
        return std::max<std::uint64_t>(1, std::uint64_t{sampleRate_} * kStagingChunkPeriod.count() / 1000);
    }
    // Frames in the disk ring that the writer thread has not taken yet.
    std::uint64_t pendingFrames() const {
        if (channels_ == 0) return 0;
        return (writePosition_.load(std::memory_order_acquire) - readPosition_.load(std::memory_order_acquire)) / channels_;
    }

    // How often the writer thread rewrites the header sizes (2000 ms in the engine).
    void setSyncPeriod(std::chrono::milliseconds period) { syncPeriod_ = period; }

private:
    friend class RecordingWriter;

    void writeHeader();
    void writeLE(std::uint64_t value, int byteCount);
    void updateSizes();
    bool commit();
    void run();
    // Writer thread: hands the file whole staging chunks from the disk ring, or every pending
    // frame when `everything` is set. False after a failed write.
    bool drain(bool everything);
    // Writer thread: sleeps until a staging chunk should be waiting at the stream's rate, the
    // checkpoint is due or the take stops, whichever comes first.
    void waitForChunk(std::chrono::steady_clock::time_point checkpoint);

    int fd_ = -1;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t channels_ = 0;
    std::vector<float> diskRing_;
    std::thread thread_;
    std::atomic<std::uint64_t> readPosition_{0};
    std::atomic<std::uint64_t> writePosition_{0};
    std::atomic<std::uint64_t> durableFrames_{0};
    std::atomic<bool> stopRequested_{true};
    std::atomic<bool> writeError_{false};
    std::atomic<bool> overflow_{false};
    std::atomic<bool> flushRequested_{false};
    // Only the control thread signals here (a stop); the audio thread never touches them.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::uint64_t framesWritten_ = 0;
    std::chrono::milliseconds syncPeriod_{2000};
};

class RecordingWriter {
public:
    RecordingWriter();
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Control thread.
    bool init(const std::string& takesFolder, const std::string& stem, const std::string& label, int channels,
              std::uint32_t sampleRate);
    bool begin(const std::filesystem::path& path, std::uint32_t sampleRate, std::uint32_t channels);
    void closeFile();
    bool finish();
    TakeRecord takeRecord(double startSeconds, const std::vector<TakePoint>& volumePoints,
                          const std::vector<TakePoint>& panPoints) const;

    // Audio thread: none of these lock, allocate or log.
    void append(const float* samples, std::uint64_t frames) noexcept;
    bool resume(double crossfadeSeconds) noexcept;
    void pause() noexcept;
    bool restore() noexcept;
    void render(std::uint64_t position, float* out, std::uint64_t frames) const noexcept;
    void read(std::uint64_t position, float* out, std::uint64_t frames) const noexcept;
    void prerender(std::uint64_t budget) noexcept;
    void preparePlayback() noexcept;
    // While held: the good point moves on to `frame` (timeline frames), so audio after the next
    // resume lands where the pass stands, not right after what was kept before.
    void holdUntil(std::uint64_t frame) noexcept;
    // A good take: while not held, the kept timeline ends here (the good point) and the playback
    // window is re-based so a later preroll plays audio that ends at it.
    void commitGoodPoint() noexcept { preparePlayback(); }
    // The timeline frame up to which the take is kept, whether new audio is held off the
    // timeline, and the timeline length (the good point while held, else the last region's end).
    std::uint64_t goodPoint() const noexcept { return cursor_; }
    // Frames written to the take file so far, held ones included.
    std::uint64_t framesRecorded() const noexcept { return recordedFrames_; }
    bool held() const noexcept { return paused_; }
    std::uint64_t timelineLength() const noexcept {
        return paused_ || regions_.empty() ? cursor_ : regions_.back().timelineEnd();
    }

    const std::filesystem::path& path() const { return path_; }
    std::uint32_t sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return channels_; }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    bool writeError() const { return disk_.writeError(); }
    bool overflow() const { return disk_.overflow(); }
    std::uint64_t durableFrames() const { return disk_.durableFrames(); }
    // A consistent copy of the timeline as last published by the audio thread, safe from the
    // control thread while recording runs: never a mix of two states.
    TakeTimeline timeline() const;
    Rf64Writer& disk() { return disk_; }

private:
    // The timeline as other threads see it (see recording_writer.cpp).
    class PublishedTimeline;
    // Copies the header values and either every region or only the last one into published_.
    void publish(bool allRegions) noexcept;

    Rf64Writer disk_;

    std::vector<float> memoryRing_;
    std::vector<TakeRegion> regions_;
    std::uint64_t recordedFrames_ = 0;
    std::uint64_t cursor_ = 0;
    bool paused_ = false;
    TakeSnapshot snapshot_;
    std::unique_ptr<PublishedTimeline> published_;
    std::filesystem::path path_;
    std::uint32_t sampleRate_ = 48000;
    std::uint32_t channels_ = 1;
    std::atomic<bool> failed_{false};

    std::vector<float> playbackBuffer_;
    std::uint64_t prerenderStart_ = 0;
    std::uint64_t totalEnd_ = 0;
    std::uint64_t prerenderedEnd_ = 0;
};

}  // namespace daw
