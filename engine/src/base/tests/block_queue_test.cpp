#include "base/block_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

using daw::BlockQueue;

TEST(BlockQueueEdges, CapacitiesFullnessReuseAndGrowth) {
    BlockQueue<int> small(15);
    int out = 0;
    EXPECT_FALSE(small.tryDequeue(out)) << "a new queue is empty";
    EXPECT_EQ(small.largestBlockSize(), 16u);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(small.tryEnqueueNoAlloc(int(i))) << i;
    EXPECT_FALSE(small.tryEnqueueNoAlloc(99)) << "one slot of 16 stays empty";

    // Growth when full: a block of 32, then doubling up to 512 and no further.
    ASSERT_TRUE(small.tryEnqueue(15));
    EXPECT_EQ(small.largestBlockSize(), 32u);
    std::size_t sizes = 0;
    for (int i = 16; i < 4000; ++i) {
        ASSERT_TRUE(small.tryEnqueue(int(i)));
        sizes = std::max(sizes, small.largestBlockSize());
    }
    EXPECT_EQ(sizes, 512u);
    for (int i = 0; i < 4000; ++i) {
        ASSERT_TRUE(small.tryDequeue(out));
        ASSERT_EQ(out, i) << "order across block boundaries";
    }
    EXPECT_FALSE(small.tryDequeue(out));

    BlockQueue<std::uint64_t> big(65536);
    std::uint64_t accepted = 0;
    while (big.tryEnqueueNoAlloc(std::uint64_t(accepted))) ++accepted;
    EXPECT_GE(accepted, 65536u);
    EXPECT_EQ(accepted, 130u * 511u);
    // Drained blocks are used again without a new block.
    for (int round = 0; round < 3; ++round) {
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < accepted; ++i) ASSERT_TRUE(big.tryDequeue(v));
        for (std::uint64_t i = 0; i < accepted; ++i) ASSERT_TRUE(big.tryEnqueueNoAlloc(std::uint64_t(i)));
        EXPECT_EQ(big.largestBlockSize(), 512u);
    }
}

TEST(BlockQueueEdges, TenMillionIntegersInOrderAcrossTwoThreads) {
    constexpr std::uint64_t kCount = 10000000;
    BlockQueue<std::uint64_t> queue(1000);
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < kCount;) {
            if (queue.tryEnqueueNoAlloc(std::uint64_t(i))) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t expected = 0;
    std::uint64_t value = 0;
    bool ordered = true;
    while (expected < kCount) {
        if (!queue.tryDequeue(value)) {
            std::this_thread::yield();
            continue;
        }
        ordered = ordered && value == expected;
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_FALSE(queue.tryDequeue(value));
}

}  // namespace
