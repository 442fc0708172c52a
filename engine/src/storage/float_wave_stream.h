#pragma once
// Plays a WAV file of 32-bit float frames that is too large for memory: 16 slots of 65536
// frames are paged in by a worker thread on request, while audio-thread readers take frames
// from loaded slots without locks and ask for blocks that are absent.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace daw {

class FloatWaveStream {
public:
    static constexpr std::uint64_t kBlockFrames = 65536;
    static constexpr int kSlots = 16;
    static constexpr int kRequestCells = 64;

    // Opens the file and loads its first blocks; failed() tells whether the stream is usable.
    // Throws std::system_error when the worker thread cannot be started.
    FloatWaveStream(std::filesystem::path path, std::uint64_t dataOffset, std::uint64_t totalFrames,
                    std::uint32_t channels);
    ~FloatWaveStream();
    FloatWaveStream(const FloatWaveStream&) = delete;
    FloatWaveStream& operator=(const FloatWaveStream&) = delete;

    // Real-time safe: the sample, or 0 (counting a miss and asking for the block) when its
    // block is not in memory.
    float sampleAt(std::uint64_t frame, std::uint32_t channel) noexcept;
    // Real-time safe: refreshes held blocks of [from, to) and requests the others.
    void requestAhead(std::uint64_t from, std::uint64_t to) noexcept;
    // Offline only: waits up to 5 s until the blocks of [from, to) are loaded.
    bool waitForBlocks(std::uint64_t from, std::uint64_t to);
    // Moves the stream to another file; on failure it stays on the old one.
    bool reopen(const std::filesystem::path& path);

    bool failed() const { return failed_.load(std::memory_order_acquire); }
    std::uint64_t totalFrames() const { return totalFrames_; }
    std::uint32_t channels() const { return channels_; }
    std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }
    std::uint64_t prefetches() const { return prefetches_.load(std::memory_order_relaxed); }
    void countPrefetch() noexcept { prefetches_.fetch_add(1, std::memory_order_relaxed); }
    std::filesystem::path path() const;
    // Whether some slot holds `block` (for tests and diagnostics).
    bool holds(std::int64_t block) const noexcept;

private:
    struct Slot {
        std::atomic<std::int64_t> blockIndex{-1};
        std::atomic<std::uint64_t> lastUse{0};
        std::atomic<std::int32_t> pins{0};
        std::vector<float> data;
    };

    void loadBlock(Slot& slot, std::int64_t block);
    void run();
    void touchOrRequest(std::int64_t block) noexcept;
    std::int64_t lastBlock() const { return static_cast<std::int64_t>((totalFrames_ - 1) / kBlockFrames); }

    std::filesystem::path path_;
    const std::uint64_t dataOffset_;
    const std::uint64_t totalFrames_;
    const std::uint32_t channels_;
    mutable std::mutex fileMutex_;
    int fd_ = -1;
    std::array<Slot, kSlots> slots_;
    std::array<std::atomic<std::int64_t>, kRequestCells> requests_;
    std::atomic<std::uint64_t> useCounter_{1};
    std::atomic<std::uint64_t> misses_{0};
    std::atomic<std::uint64_t> prefetches_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> failed_{false};
    std::thread worker_;
};

}  // namespace daw
