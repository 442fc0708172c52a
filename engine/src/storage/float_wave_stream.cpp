#include "storage/float_wave_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace daw {

FloatWaveStream::FloatWaveStream(fs::path path, std::uint64_t dataOffset, std::uint64_t totalFrames,
                                 std::uint32_t channels)
    : path_(std::move(path)), dataOffset_(dataOffset), totalFrames_(totalFrames), channels_(channels) {
    for (auto& cell : requests_) cell.store(-1);
    const std::uint64_t maxFrames = (std::numeric_limits<std::uint64_t>::max() - dataOffset) / 8;
    if (totalFrames == 0 || channels < 1 || channels > 2 || totalFrames > maxFrames) {
        failed_.store(true);
        return;
    }
    for (auto& slot : slots_) slot.data.assign(kBlockFrames * channels, 0.0f);
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        failed_.store(true);
        return;
    }
    loadBlock(slots_[0], 0);
    if (totalFrames > kBlockFrames) loadBlock(slots_[1], 1);
    if (failed()) return;
    worker_ = std::thread([this] { run(); });
}

FloatWaveStream::~FloatWaveStream() {
    stopRequested_.store(true);
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (fd_ >= 0) ::close(fd_);
}

fs::path FloatWaveStream::path() const {
    std::lock_guard<std::mutex> lock(fileMutex_);
    return path_;
}

void FloatWaveStream::loadBlock(Slot& slot, std::int64_t block) {
    slot.blockIndex.store(-1, std::memory_order_release);
    const std::uint64_t first = static_cast<std::uint64_t>(block) * kBlockFrames;
    bool ok = first < totalFrames_;
    if (ok) {
        const std::uint64_t frames = std::min(totalFrames_ - first, kBlockFrames);
        const std::size_t bytes = frames * channels_ * 4;
        std::lock_guard<std::mutex> lock(fileMutex_);
        auto* out = reinterpret_cast<char*>(slot.data.data());
        std::size_t done = 0;
        const off_t offset = static_cast<off_t>(dataOffset_ + first * channels_ * 4);
        while (done < bytes) {
            const ssize_t n = ::pread(fd_, out + done, bytes - done, offset + static_cast<off_t>(done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ok = done == bytes;
        if (ok) std::fill(slot.data.begin() + static_cast<std::ptrdiff_t>(frames * channels_), slot.data.end(), 0.0f);
    }
    if (!ok) {
        failed_.store(true, std::memory_order_release);
        return;
    }
    slot.lastUse.store(useCounter_.fetch_add(1), std::memory_order_relaxed);
    slot.blockIndex.store(block, std::memory_order_release);
}

void FloatWaveStream::run() {
    while (!stopRequested_.load(std::memory_order_acquire) && !failed()) {
        for (int cell = 0; cell < kRequestCells; ++cell) {
            const std::int64_t block = requests_[static_cast<std::size_t>(cell)].exchange(-1);
            if (block < 0 || block > lastBlock()) continue;
            bool held = false;
            for (auto& slot : slots_) {
                if (slot.blockIndex.load(std::memory_order_acquire) == block) {
                    slot.lastUse.store(useCounter_.fetch_add(1), std::memory_order_relaxed);
                    held = true;
                    break;
                }
            }
            if (held) continue;
            Slot* victim = nullptr;
            for (auto& slot : slots_) {
                if (slot.pins.load(std::memory_order_acquire) != 0) continue;
                if (!victim || slot.lastUse.load() < victim->lastUse.load()) victim = &slot;
            }
            std::int32_t expected = 0;
            if (!victim || !victim->pins.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
                // Nothing free now: keep the request unless a newer one took the cell meanwhile.
                std::int64_t empty = -1;
                requests_[static_cast<std::size_t>(cell)].compare_exchange_strong(empty, block);
                continue;
            }
            loadBlock(*victim, block);
            victim->pins.store(0, std::memory_order_release);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FloatWaveStream::touchOrRequest(std::int64_t block) noexcept {
    for (auto& slot : slots_) {
        if (slot.blockIndex.load(std::memory_order_acquire) == block) {
            slot.lastUse.store(useCounter_.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
            return;
        }
    }
    if (block >= 0 && block <= lastBlock()) requests_[static_cast<std::size_t>(block % kRequestCells)].store(block);
}

bool FloatWaveStream::holds(std::int64_t block) const noexcept {
    for (const auto& slot : slots_) {
        if (slot.blockIndex.load(std::memory_order_acquire) == block && slot.pins.load() >= 0) return true;
    }
    return false;
}

float FloatWaveStream::sampleAt(std::uint64_t frame, std::uint32_t channel) noexcept {
    if (frame >= totalFrames_ || channel >= channels_) return 0.0f;
    const auto block = static_cast<std::int64_t>(frame / kBlockFrames);
    for (auto& slot : slots_) {
        if (slot.blockIndex.load(std::memory_order_acquire) != block) continue;
        std::int32_t pins = slot.pins.load(std::memory_order_acquire);
        while (pins >= 0 && !slot.pins.compare_exchange_weak(pins, pins + 1, std::memory_order_acq_rel)) {
        }
        if (pins < 0) continue;
        float value = 0.0f;
        const bool still = slot.blockIndex.load(std::memory_order_acquire) == block;
        if (still) value = slot.data[(frame % kBlockFrames) * channels_ + channel];
        slot.pins.fetch_sub(1, std::memory_order_acq_rel);
        if (still) return value;
    }
    touchOrRequest(block);
    misses_.fetch_add(1, std::memory_order_relaxed);
    return 0.0f;
}

void FloatWaveStream::requestAhead(std::uint64_t from, std::uint64_t to) noexcept {
    to = std::min(to, totalFrames_);
    if (from >= to) return;
    const auto first = static_cast<std::int64_t>(from / kBlockFrames);
    const auto last = static_cast<std::int64_t>((to - 1) / kBlockFrames);
    for (std::int64_t b = first; b <= last && b < first + kSlots; ++b) touchOrRequest(b);
}

bool FloatWaveStream::waitForBlocks(std::uint64_t from, std::uint64_t to) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::uint64_t end = std::min(totalFrames_, to);
    while (from < end) {
        const auto block = static_cast<std::int64_t>(from / kBlockFrames);
        if (holds(block)) {
            from = (static_cast<std::uint64_t>(block) + 1) * kBlockFrames;
            continue;
        }
        if (failed() || std::chrono::steady_clock::now() >= deadline) return false;
        touchOrRequest(block);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool FloatWaveStream::reopen(const fs::path& path) {
    std::lock_guard<std::mutex> lock(fileMutex_);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

}  // namespace daw
