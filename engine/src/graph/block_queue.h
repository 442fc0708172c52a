#pragma once
// A single-producer single-consumer queue of fixed-size elements held in a ring of blocks.
// tryEnqueue never allocates: when its block is full it moves on to the next block only when that
// block is free, and otherwise refuses the element. Blocks hold a power of two of cells (at most
// 512); one cell per block stays empty, so a queue for 256 elements is one block of 512 cells.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace daw {

template <class T>
class BlockQueue {
public:
    static constexpr std::size_t kMaxBlockCells = 512;

    explicit BlockQueue(std::size_t capacity) {
        std::size_t cells = 2;
        while (cells < capacity + 1 && cells < kMaxBlockCells) cells *= 2;
        const std::size_t usable = cells - 1;
        const std::size_t blocks = std::max<std::size_t>(1, (capacity + usable - 1) / usable + (capacity > usable ? 1 : 0));
        blocks_.reserve(blocks);
        for (std::size_t i = 0; i < blocks; ++i) blocks_.push_back(std::make_unique<Block>(cells));
    }
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    std::size_t blockCount() const { return blocks_.size(); }
    std::size_t cellsPerBlock() const { return blocks_.front()->cells.size(); }

    // Producer thread only.
    bool tryEnqueue(const T& value) noexcept {
        const std::size_t tb = tailBlock_.load(std::memory_order_relaxed);
        if (pushInto(*blocks_[tb], value)) return true;
        const std::size_t nb = (tb + 1) % blocks_.size();
        if (nb == frontBlock_.load(std::memory_order_acquire)) return false;
        Block& next = *blocks_[nb];
        if (next.front.load(std::memory_order_acquire) != next.tail.load(std::memory_order_relaxed)) return false;
        if (!pushInto(next, value)) return false;
        tailBlock_.store(nb, std::memory_order_release);
        return true;
    }

    // Consumer thread only: takes the oldest element.
    bool tryDequeue(T& out) noexcept {
        for (int pass = 0; pass < 2; ++pass) {
            const std::size_t fb = frontBlock_.load(std::memory_order_relaxed);
            Block& b = *blocks_[fb];
            if (popFrom(b, out)) return true;
            if (fb == tailBlock_.load(std::memory_order_acquire)) return false;
            // The producer moved on after filling this block: drain what it left, then follow.
            if (popFrom(b, out)) return true;
            frontBlock_.store((fb + 1) % blocks_.size(), std::memory_order_release);
        }
        return false;
    }

private:
    struct Block {
        explicit Block(std::size_t n) : cells(n), mask(n - 1) {}
        std::vector<T> cells;
        std::size_t mask;
        alignas(64) std::atomic<std::size_t> front{0};  // consumer's next cell
        alignas(64) std::atomic<std::size_t> tail{0};   // producer's next cell
    };

    static bool pushInto(Block& b, const T& value) noexcept {
        const std::size_t t = b.tail.load(std::memory_order_relaxed);
        const std::size_t next = (t + 1) & b.mask;
        if (next == b.front.load(std::memory_order_acquire)) return false;
        b.cells[t] = value;
        b.tail.store(next, std::memory_order_release);
        return true;
    }
    static bool popFrom(Block& b, T& out) noexcept {
        const std::size_t f = b.front.load(std::memory_order_relaxed);
        if (f == b.tail.load(std::memory_order_acquire)) return false;
        out = b.cells[f];
        b.front.store((f + 1) & b.mask, std::memory_order_release);
        return true;
    }

    std::vector<std::unique_ptr<Block>> blocks_;
    alignas(64) std::atomic<std::size_t> frontBlock_{0};
    alignas(64) std::atomic<std::size_t> tailBlock_{0};
};

}  // namespace daw
