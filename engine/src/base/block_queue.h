#pragma once
// Single-consumer queue of blocks. Producers serialise on their own lock (the caller holds it
// around tryEnqueue); the one consumer takes items without a lock. Items live in blocks of a
// power-of-two number of entries that form a ring; a block of n entries holds at most n - 1
// items. Drained blocks are reused, so a steady stream allocates nothing; a new block is made
// only when the ring is full, and blocks never grow beyond 512 entries.
//
// Ordering: the producer stores an item before it publishes the new tail index (release); the
// consumer reads the tail index before the item (acquire), and the same holds for the front
// index in the other direction.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace daw {

template <typename T>
class BlockQueue {
public:
    static constexpr std::size_t kMaxBlockSize = 512;

    explicit BlockQueue(std::size_t capacity) {
        std::size_t size = 1;
        while (size < capacity + 1) size <<= 1;
        if (size > 1024) {
            // Very large capacities chain blocks of the largest size instead of one huge block.
            const std::size_t count = (capacity + 1021) / (kMaxBlockSize - 1);
            Block* first = makeBlock(kMaxBlockSize);
            if (first == nullptr) throw std::bad_alloc();
            Block* last = first;
            for (std::size_t i = 1; i < count; ++i) {
                Block* b = makeBlock(kMaxBlockSize);
                if (b == nullptr) {
                    last->next.store(first, std::memory_order_relaxed);
                    frontBlock_.store(first, std::memory_order_relaxed);
                    freeAll();
                    throw std::bad_alloc();
                }
                last->next.store(b, std::memory_order_relaxed);
                last = b;
            }
            last->next.store(first, std::memory_order_relaxed);
            frontBlock_.store(first, std::memory_order_relaxed);
            tailBlock_.store(first, std::memory_order_relaxed);
            largestBlockSize_ = kMaxBlockSize;
        } else {
            Block* b = makeBlock(size);
            if (b == nullptr) throw std::bad_alloc();
            b->next.store(b, std::memory_order_relaxed);
            frontBlock_.store(b, std::memory_order_relaxed);
            tailBlock_.store(b, std::memory_order_relaxed);
            largestBlockSize_ = size;
        }
    }

    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    ~BlockQueue() { freeAll(); }

    // Producer side; the caller holds the producers' lock. The item is moved only when stored.
    // False only when a new block was needed and could not be allocated.
    bool tryEnqueue(T&& item) {
        Block* tail = tailBlock_.load(std::memory_order_relaxed);
        const std::size_t tailIndex = tail->tail.load(std::memory_order_relaxed);
        const std::size_t next = (tailIndex + 1) & tail->mask;
        if (next == tail->localFront) tail->localFront = tail->front.load(std::memory_order_acquire);
        if (next != tail->localFront) {
            new (tail->items + tailIndex) T(std::move(item));
            tail->tail.store(next, std::memory_order_release);
            return true;
        }
        // The tail block is full. The next block in the ring is empty unless the consumer is in it.
        Block* following = tail->next.load(std::memory_order_relaxed);
        if (following != frontBlock_.load(std::memory_order_acquire)) {
            following->localFront = following->front.load(std::memory_order_acquire);
            const std::size_t index = following->tail.load(std::memory_order_relaxed);
            new (following->items + index) T(std::move(item));
            following->tail.store((index + 1) & following->mask, std::memory_order_release);
            tailBlock_.store(following, std::memory_order_release);
            return true;
        }
        const std::size_t size = largestBlockSize_ >= kMaxBlockSize ? kMaxBlockSize : largestBlockSize_ * 2;
        Block* fresh = makeBlock(size);
        if (fresh == nullptr) return false;
        largestBlockSize_ = size;
        new (fresh->items) T(std::move(item));
        fresh->tail.store(1, std::memory_order_relaxed);
        fresh->localTail = 1;
        fresh->next.store(following, std::memory_order_relaxed);
        tail->next.store(fresh, std::memory_order_release);
        tailBlock_.store(fresh, std::memory_order_release);
        return true;
    }

    // Producer side, safe on the audio thread: as tryEnqueue, but never makes a block; false when
    // every block is full. The item is moved only when stored.
    bool tryEnqueueNoAlloc(T&& item) noexcept {
        Block* tail = tailBlock_.load(std::memory_order_relaxed);
        const std::size_t tailIndex = tail->tail.load(std::memory_order_relaxed);
        const std::size_t next = (tailIndex + 1) & tail->mask;
        if (next == tail->localFront) tail->localFront = tail->front.load(std::memory_order_acquire);
        if (next != tail->localFront) {
            new (tail->items + tailIndex) T(std::move(item));
            tail->tail.store(next, std::memory_order_release);
            return true;
        }
        Block* following = tail->next.load(std::memory_order_relaxed);
        if (following == frontBlock_.load(std::memory_order_acquire)) return false;
        following->localFront = following->front.load(std::memory_order_acquire);
        const std::size_t index = following->tail.load(std::memory_order_relaxed);
        new (following->items + index) T(std::move(item));
        following->tail.store((index + 1) & following->mask, std::memory_order_release);
        tailBlock_.store(following, std::memory_order_release);
        return true;
    }

    // Consumer side (one thread, no lock): moves the oldest item out, or returns false when empty.
    bool tryDequeue(T& out) {
        Block* front = frontBlock_.load(std::memory_order_relaxed);
        std::size_t frontIndex = front->front.load(std::memory_order_relaxed);
        if (frontIndex == front->localTail) front->localTail = front->tail.load(std::memory_order_acquire);
        if (frontIndex != front->localTail) {
            takeAt(front, frontIndex, out);
            return true;
        }
        if (front == tailBlock_.load(std::memory_order_acquire)) return false;
        // The producer moved on: items it stored in this block before moving are visible now.
        front->localTail = front->tail.load(std::memory_order_acquire);
        frontIndex = front->front.load(std::memory_order_relaxed);
        if (frontIndex != front->localTail) {
            takeAt(front, frontIndex, out);
            return true;
        }
        // This block is drained; the next one holds the item that made the producer move.
        Block* next = front->next.load(std::memory_order_acquire);
        next->localTail = next->tail.load(std::memory_order_acquire);
        const std::size_t nextFront = next->front.load(std::memory_order_relaxed);
        frontBlock_.store(next, std::memory_order_release);
        takeAt(next, nextFront, out);
        return true;
    }

    std::size_t largestBlockSize() const { return largestBlockSize_; }

private:
    struct Block {
        alignas(64) std::atomic<std::size_t> front{0};
        std::size_t localTail = 0;  // consumer's copy of tail
        alignas(64) std::atomic<std::size_t> tail{0};
        std::size_t localFront = 0;  // producer's copy of front
        alignas(64) std::atomic<Block*> next{nullptr};
        T* items = nullptr;
        std::size_t mask = 0;
        void* raw = nullptr;
    };

    static Block* makeBlock(std::size_t entries) {
        const std::size_t itemsOffset = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
        void* raw = std::aligned_alloc(64, ((itemsOffset + sizeof(T) * entries) + 63) / 64 * 64);
        if (raw == nullptr) return nullptr;
        Block* block = new (raw) Block();
        block->items = reinterpret_cast<T*>(static_cast<char*>(raw) + itemsOffset);
        block->mask = entries - 1;
        block->raw = raw;
        return block;
    }

    static void takeAt(Block* block, std::size_t index, T& out) {
        T* item = block->items + index;
        out = std::move(*item);
        item->~T();
        block->front.store((index + 1) & block->mask, std::memory_order_release);
    }

    void freeAll() {
        Block* first = frontBlock_.load(std::memory_order_relaxed);
        if (first == nullptr) return;
        Block* block = first;
        do {
            Block* next = block->next.load(std::memory_order_relaxed);
            std::size_t i = block->front.load(std::memory_order_relaxed);
            const std::size_t end = block->tail.load(std::memory_order_relaxed);
            for (; i != end; i = (i + 1) & block->mask) block->items[i].~T();
            void* raw = block->raw;
            block->~Block();
            std::free(raw);
            block = next;
        } while (block != first);
        frontBlock_.store(nullptr, std::memory_order_relaxed);
    }

    alignas(64) std::atomic<Block*> frontBlock_{nullptr};
    alignas(64) std::atomic<Block*> tailBlock_{nullptr};
    std::size_t largestBlockSize_ = 0;  // producer side
};

}  // namespace daw
