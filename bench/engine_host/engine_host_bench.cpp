// Engine host benchmarks, each against a baseline measured in the same run:
//  - the inbound frame queue (block queue behind a producer lock, lock-free consumer) against a
//    std::mutex + std::deque, 10^7 small frames from one producer thread to one consumer
//    thread, with the heap allocations counted after warm-up;
//  - start-to-running latency of an engine with null audio against the bare cost of starting a
//    thread and waiting for its report.

#include "base/block_queue.h"
#include "host/engine_host.h"
#include "host/qm_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using engine_host::InboundFrame;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kWarmup = 200000;
constexpr std::uint64_t kFrames = 10000000;
constexpr std::int64_t kMaxInFlight = 4096;  // the session drains in bursts; bound what waits

struct BlockQueueChannel {
    daw::BlockQueue<InboundFrame> queue{256};
    std::mutex producerLock;
    bool push(InboundFrame&& f) {
        std::lock_guard<std::mutex> lock(producerLock);
        return queue.tryEnqueue(std::move(f));
    }
    bool pop(InboundFrame& f) { return queue.tryDequeue(f); }
};

struct DequeChannel {
    std::deque<InboundFrame> queue;
    std::mutex lock;
    bool push(InboundFrame&& f) {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(f));
        return true;
    }
    bool pop(InboundFrame& f) {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty()) return false;
        f = std::move(queue.front());
        queue.pop_front();
        return true;
    }
};

struct QueueResult {
    double seconds;
    std::uint64_t extraAllocations;  // beyond the one buffer every frame owns
};

template <typename Channel>
QueueResult runQueue() {
    Channel channel;
    std::atomic<std::int64_t> inFlight{0};
    auto transfer = [&](std::uint64_t count) {
        std::thread consumer([&] {
            InboundFrame item;
            std::uint64_t got = 0;
            while (got < count) {
                if (channel.pop(item)) {
                    ++got;
                    inFlight.fetch_sub(1, std::memory_order_relaxed);
                    item.frame = {};
                }
            }
        });
        for (std::uint64_t i = 0; i < count; ++i) {
            while (inFlight.load(std::memory_order_relaxed) >= kMaxInFlight) std::this_thread::yield();
            std::vector<std::uint8_t> bytes{0, 4, 0, 0, 0, 22, 0, 0, 0};
            inFlight.fetch_add(1, std::memory_order_relaxed);
            channel.push(InboundFrame{i, true, true, 0, std::move(bytes)});
        }
        consumer.join();
    };
    transfer(kWarmup);
    // Starting the consumer thread allocates too; that cost is measured once and taken off.
    const std::uint64_t threadStart = [] {
        const auto before = gAllocations.load();
        std::thread([] {}).join();
        return gAllocations.load() - before;
    }();
    const auto allocationsBefore = gAllocations.load();
    const auto start = Clock::now();
    transfer(kFrames);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto allocations = gAllocations.load() - allocationsBefore - threadStart;
    return {seconds, allocations > kFrames ? allocations - kFrames : 0};
}

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const QueueResult block = runQueue<BlockQueueChannel>();
    const QueueResult deque = runQueue<DequeChannel>();
    std::printf("inbound queue, %llu frames: block queue %.3f s (%.1f ns/frame), mutex+deque %.3f s (%.1f ns/frame)\n",
                static_cast<unsigned long long>(kFrames), block.seconds, block.seconds * 1e9 / kFrames, deque.seconds,
                deque.seconds * 1e9 / kFrames);
    std::printf("heap allocations after warm-up beyond the frame buffers: block queue %llu, mutex+deque %llu\n",
                static_cast<unsigned long long>(block.extraAllocations),
                static_cast<unsigned long long>(deque.extraAllocations));
    std::printf("ratio engine_host_inbound_queue_speedup: %.3f\n", deque.seconds / block.seconds);

    // Start-to-running latency with null audio, in a throw-away data folder.
    char folder[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    ::setenv("DAW_DATA_DIR", folder, 1);
    ::setenv("DAW_LEGACY_DIR", folder, 1);
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    ::setenv("DAW_INSTANCE_NAME", "bench", 1);
    qm_engine_options options{20, 0, 0, 0, 0};
    const char* args[] = {"--null-audio"};
    qm_engine* engine = qm_engine_create(&options, 1, args);
    std::vector<double> startMs, baselineMs;
    for (int i = 0; i < 30; ++i) {
        const auto t0 = Clock::now();
        if (qm_engine_start(engine) != 0) {
            std::printf("start failed: %s\n", qm_engine_last_error(engine));
            return 1;
        }
        startMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        qm_engine_stop(engine);

        const auto t1 = Clock::now();
        std::promise<std::string> report;
        auto outcome = report.get_future();
        std::thread host([&] { report.set_value(std::string()); });
        outcome.get();
        baselineMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
        host.join();
    }
    qm_engine_destroy(engine);
    std::filesystem::remove_all(folder);
    const double start = medianMs(startMs), baseline = medianMs(baselineMs);
    std::printf("start-to-running with null audio: median %.3f ms; thread start and report: median %.3f ms\n", start,
                baseline);
    std::printf("ratio engine_host_start_latency_vs_thread_handshake: %.2f\n", start / baseline);
    return 0;
}
